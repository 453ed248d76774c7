#pragma once
// What a command hands on for another program to run, beyond the runners
// its program chain follows: the scripts it gives a shell (a shell's or
// eval's string, "sudo -s", the settings and variables git runs, the
// string rsync runs as its remote shell, ssh's proxy, local and remote
// commands, the programs archivers and sort run, tmux's commands, its
// formats' commands and the keys it types, the command ssh has the far
// side run, the variables other programs run as commands) and the strings
// of code an interpreter is given that start programs, each read as a
// line; and the commands find runs on what it finds, as runs of its own
// words. The one reading of a
// line (`simple_commands`) reads them all as commands of the line, so every
// rule judges them: the catastrophe rows, the kill switch's spawn block
// and the rest.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivra_classifier::classifier::words {

struct HandedCommand {
  // A text the program has a shell (or a shell of its own kind) run,
  // read as a line; when absent, the words [begin, end) of the command
  // run as a command (find's -exec).
  std::optional<std::string> script;
  std::size_t begin = 0;
  std::size_t end = 0;
  // find runs it beside each file found (-execdir, -okdir).
  bool in_found_folder = false;
  // It runs on another machine or in a container: what it does counts,
  // its paths are not this computer's.
  bool elsewhere = false;
  // It runs apart from the line and may outlive it: in a tmux session, or
  // started by code that does not wait for it.
  bool detached = false;
  // What it hands on cannot be told in full (keys that edit the line in a
  // way the reading cannot follow): `script` holds what can be, and the
  // line is not read whole.
  bool unknown = false;
  // The command itself read again, with program words of it read as the
  // program that runs: by the name a file system that folds case finds
  // ("RM" runs rm there), and a package without the version its name asks
  // for ("npx rimraf@5" runs rimraf). Each is the word's place among the
  // command's words and the word as read; the run keeps the command's
  // redirects, input and folders (`begin` and `end` span it whole).
  std::vector<std::pair<std::size_t, std::string>> renamed;
};

// Everything the command (`words` as the program gets them, `chain` and
// `at` its program chain and program word) hands on, in the order it is
// written.
std::vector<HandedCommand> handed_commands(const std::vector<std::string>& words, const std::vector<std::size_t>& chain,
                                           std::size_t at);

// Whether the program at `at` runs code it reads from its standard input
// (or a file the line makes for it): an interpreter given no code, module
// or script file of its own, or "-" ("python3 -", "node", "perl").
bool reads_code_from_input(const std::vector<std::string>& words, std::size_t at);

// What that code hands on, read as the code on a line is (`code` is what
// it reads; `words` and `at` the command and its program word).
std::vector<HandedCommand> code_input_commands(std::string_view code, const std::vector<std::string>& words,
                                               std::size_t at);

// Whether the command's program words read otherwise as the programs that
// run (`HandedCommand::renamed`): it is read again as itself so.
bool program_words_read_otherwise(const std::vector<std::string>& words, const std::vector<std::size_t>& chain);

// An interpreter of code given to it (Python, Perl, Ruby, PHP, Lua, Node
// and the other JavaScript runtimes, awk, AppleScript …), by its name,
// versioned or not ("python3.12", "php8.2").
bool is_interpreter(std::string_view program);

}  // namespace tivra_classifier::classifier::words
