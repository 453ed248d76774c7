#pragma once
// Quoting helpers for log lines and card targets.
#include <string>
#include <string_view>

namespace tivra_risk_classifier {

// The text in double quotes with quotes, backslashes and control characters
// escaped ("\"repo\"", "a\nb" as "\"a\\nb\"").
std::string debug_quote(std::string_view text);

// The first `n` Unicode characters of `text`.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace tivra_risk_classifier

#include <algorithm>
#include <array>
#include <vector>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_risk_classifier {

// Words at runs of Unicode white space.
std::vector<std::string> split_white_space(std::string_view text);

using tivra_classifier::program_name;

// Whether `word` is one of a fixed list.
template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace tivra_risk_classifier
