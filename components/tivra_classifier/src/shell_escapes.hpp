#pragma once
// Programs with a shell escape of their own: a command of theirs, given on
// the line or read from their input, that has a shell run the rest of it
// (sqlite3's and duckdb's ".shell" and ".system", psql's "\!", gdb's
// "shell" and "!", vim's ":!", less's "!", man's pager, ed's and ftp's
// "!" lines, Tcl's and expect's "exec", nix-shell's "--run"). What such a
// command runs is handed on and read as a line; where the reading cannot
// tell it (vim's "system()", gdb's Python, a Tcl word that substitutes),
// the command is marked unknown, which leaves the line to the owner.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "handed_commands.hpp"

namespace tivra_classifier::classifier::words {

// What the program at `at` has a shell run through the escapes its own
// words carry.
std::vector<HandedCommand> escape_commands(const std::vector<std::string>& words, std::size_t at);

// Whether the program at `at` reads its escapes' commands from its input
// (sqlite3 fed SQL, ed, ftp, gdb, vim in Ex mode, tclsh, expect).
bool reads_escapes_from_input(const std::vector<std::string>& words, std::size_t at);

// What the text it reads there has a shell run.
std::vector<HandedCommand> input_escape_commands(std::string_view text, const std::vector<std::string>& words,
                                                 std::size_t at);

}  // namespace tivra_classifier::classifier::words
