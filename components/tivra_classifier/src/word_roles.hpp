#pragma once
// What a program makes of its words: which name paths (files it reads or
// writes, folders it works in) and which are only data (text it prints, a
// search pattern, a message, a script), read as the program reads its
// options: short options clustered, a value glued to its option or given
// as the next word, long options with "=" or the next word.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::classifier::words {

// The words of the command (`w[at]` is the program word) that the program
// may take as paths: its operands and the values of options that name a
// file or a folder ("-t../..", "-o ../x", "--file=../x"). Left out: what
// echo and printf print, a search pattern (grep, rg, ag, fd: the first
// operand, or the value of -e), a sed script, an awk program, git's
// messages (-m) and log searches (-S, -G, --grep, --author …). A pattern,
// script or message read from a file (-f, -F) is a path. For a program not
// known here every operand is a path, and so is every value an option word
// may carry: after an "=", and wherever a short option cluster may end and
// its glued value begin.
std::vector<std::string> path_words(const std::vector<std::string>& w, std::size_t at);

// Every value an option word of a program not known here may carry: after
// an "=", and wherever a short option cluster may end and its glued value
// begin ("-rt../.." may carry "t../.." or "../..").
std::vector<std::string> option_values(std::string_view option);

}  // namespace tivra_classifier::classifier::words
