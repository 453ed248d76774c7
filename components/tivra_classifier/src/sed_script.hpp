#pragma once
// What a sed command does besides printing: the scripts it is given read
// command by command, as GNU and BSD sed read them.
#include <string>
#include <string_view>
#include <vector>

#include "handed_commands.hpp"

namespace tivra_classifier::classifier::words {

// Whether the sed command (`words[at]` is the sed word) may do more than
// print: edit files in place (-i, -I, --in-place), take its script from a
// file (-f, --file: what it holds is not on the line), or run a script with
// a command that runs a program ("e", the "e" flag of "s") or writes a file
// ("w", "W", the "w" flag of "s"). An option or a script it cannot read
// counts as doing more.
bool sed_runs_or_writes(const std::vector<std::string>& words, std::size_t at);

// A sed script's commands: whether one runs a program or writes a file, or
// the script does not read as sed.
bool sed_script_runs_or_writes(std::string_view script);

// What GNU sed has a shell run for the sed command (`words[at]` is the
// sed word): the command of each "e" command, and for the "e" flag of a
// substitution the pattern space as replaced, read as its replacement
// (the rest of it comes from input, so the command is marked unknown, as
// is an "e" with no command of its own).
std::vector<HandedCommand> sed_commands(const std::vector<std::string>& words, std::size_t at);
// The same for one script, as sed reads it from its input.
std::vector<HandedCommand> sed_script_commands(std::string_view script);
// Whether the sed command reads its script from its input ("-f -",
// "-f /dev/stdin").
bool sed_reads_script_from_input(const std::vector<std::string>& words, std::size_t at);

}  // namespace tivra_classifier::classifier::words
