#pragma once
// What a command hands on for another program to run, beyond the runners
// its program chain follows: the scripts it gives a shell (a shell's or
// eval's string, "sudo -s", the settings git runs, the string rsync runs
// as its remote shell, tmux's commands and the keys it types, the command
// ssh has the far side run) and the strings of code an interpreter is
// given that start programs, each read as a line; and the commands find
// runs on what it finds, as runs of its own words. The one reading of a
// line (`simple_commands`) reads them all as commands of the line, so every
// rule judges them: the catastrophe rows, the kill switch's spawn block
// and the rest.
#include <cstddef>
#include <optional>
#include <string>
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
};

// Everything the command (`words` as the program gets them, `chain` and
// `at` its program chain and program word) hands on, in the order it is
// written.
std::vector<HandedCommand> handed_commands(const std::vector<std::string>& words, const std::vector<std::size_t>& chain,
                                           std::size_t at);

}  // namespace tivra_classifier::classifier::words
