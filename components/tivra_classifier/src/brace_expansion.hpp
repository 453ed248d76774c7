#pragma once
// Brace expansion as the shell does it, on a word the reader has read:
// "a{b,c}d" is "abd acd", "{1..3}" is "1 2 3", and braces that make no list
// ("{}", "{a}", a lone "{") stay as written. Bounded: a word that would
// make too many words or too much text is no expansion but "too large".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier {

// An unquoted "{", "," or "}" of a word, where it stands in the word's
// text: only they make a brace list.
struct BraceMark {
  std::size_t at = 0;
  char c = '{';
};

struct BraceExpansion {
  bool expanded = false;  // at least one list was expanded
  // More than 256 words, 1 MB of them, or lists nested deeper than 32.
  bool too_large = false;
  std::vector<std::string> words;
};

// The words `text`'s brace lists make, given its unquoted braces and, once
// one was seen, its unquoted commas (`marks`, in order).
BraceExpansion expand_braces(std::string_view text, const std::vector<BraceMark>& marks);

}  // namespace tivra_classifier
