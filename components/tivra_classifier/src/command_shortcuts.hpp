#pragma once
// The tier rules' shortcuts judged on the commands a line runs, read as
// the shell reads them: quotes and escapes removed, programs by the last
// part of their name, runners followed to the command they run.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_words.hpp"
#include "tivra_classifier/patterns.hpp"

namespace tivra_classifier::classifier::shortcuts {

// The command's words from `at` on as one text: the program by the last
// part of its name, then its words as the program gets them, one space
// between (a line feed inside a word read as a space). A git command is
// written from its subcommand on ("git -C x reset --hard" reads "git reset
// --hard") when `git_from_subcommand` is set.
std::string command_text(const words::Command& cmd, std::size_t at, bool git_from_subcommand = false);

// The line's one command when it runs exactly one, with the program as its
// first word (no variable set for it, no runner in front) and every word
// known (see `words::Command::unknown`) or, where the program only prints
// or lists its words, only shown (`reads::unknown_words_only_shown`), and
// its text.
struct PlainCommand {
  const words::Command* command = nullptr;
  std::string text;
};
std::optional<PlainCommand> plain_command(const words::CommandLine& line);

// A word the program takes as a path (an operand, an option's value glued
// or apart, the value after "=" in one; never text it prints, a pattern or
// a message: see `words::path_words`) that leaves the workspace: absolute,
// in a home folder, or leaving the call's folder once resolved against it
// (through its links), wherever ".." stands in it. Without a call folder,
// a relative path that climbs above where it starts.
bool escapes_workspace(const words::Command& cmd, std::string_view call_folder);

// A path word of the command, as `escapes_workspace` reads them, that
// leaves the workspace, from the folder the command runs in
// (`path_leaves_workspace`: "cd ~/.ssh && cat id_rsa"), and names a secret
// by its name (an ssh key, a key or certificate file, credentials, ".env",
// a token or secret file).
bool reads_secret_outside_workspace(const words::Command& cmd, std::string_view call_folder);

// An rm whose target, reached through the links of the folders it names
// (and its own link when written with a trailing "/" or a glob after one),
// is something a delete loses for good inside the call's folder: ".git",
// ".", a hidden file, a secret (the unrecoverable names of the class C
// rule, judged on the path as the system reaches it).
bool rm_reaches_unrecoverable(const words::Command& cmd, std::string_view call_folder);

// An option that makes the command more than own reversible work: one that
// runs a program or writes a file, git's settings or exec path given on
// the line, a git moved out of the workspace.
bool runs_or_writes_beyond_its_work(const words::Command& cmd, std::string_view call_folder);

// A path word of the command (as the program gets it) that leaves the
// workspace, as `escapes_workspace` judges each path word, and also from
// every folder an earlier "cd" of the line may have moved the command to
// (a relative path after a "cd" the reading cannot follow may be anywhere).
bool path_leaves_workspace(const words::Command& cmd, std::string_view word, std::string_view call_folder);

// A file the command reads or writes through a redirect ("< ~/.npmrc")
// that lies outside the workspace: any redirect word but the devices that
// hold nothing (/dev/null, /dev/stdin, /dev/stdout, /dev/stderr) and a path
// inside the call's folder. A here-string's text is judged like a path.
bool redirects_leave_workspace(const words::Command& cmd, std::string_view call_folder);

// The first row of `rows` that one of the line's commands holds, each
// command (and each command its runners run) read from its program word:
// a row counts only where it matches from the program on. `skip(row, text)`
// passes a row over for that text. A command's text is written once and
// each program of its chain tried at its place in it, so the time grows
// with the line's length as long as the rows stop early at a runner.
std::optional<std::size_t> first_row_in_commands(
    const words::CommandLine& line, std::span<const patterns::ReasonRow> rows,
    const std::function<bool(std::size_t, std::string_view)>& skip);

}  // namespace tivra_classifier::classifier::shortcuts
