#pragma once
// The long options of the programs that read theirs with getopt_long (the
// GNU tools, and sudo, su, flock and the like): each takes a long option by
// its name or by any prefix of it that no other of its options shares
// ("rm --rec --fo ~" is "rm --recursive --force ~"). One table of each
// program's long options, read by every reader through the one reading of
// a line, which writes each such option out in full.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::classifier::words {

// The option `word` ("--rec", "--in-pl=.bak") stands for among `program`'s
// long options, by its full name ("recursive", "in-place"); nothing when
// the program has no table here, the word is no long option or it
// abbreviates several (the program then refuses the command).
std::optional<std::string_view> full_long_option(std::string_view program, std::string_view word);

// Whether `program` takes the word after option word `o` as its value
// (a short option that takes one ending its cluster, a long one that
// takes one given no "="); nothing when the program has no table here.
std::optional<bool> option_takes_next_word(std::string_view program, std::string_view o);

// Writes each long option of the command's programs (`chain`, its program
// words) in full where it abbreviates one, its value kept ("--in-pl=.bak"
// is "--in-place=.bak"). True when a word changed.
bool write_long_options_in_full(std::vector<std::string>& words, const std::vector<std::size_t>& chain);

}  // namespace tivra_classifier::classifier::words
