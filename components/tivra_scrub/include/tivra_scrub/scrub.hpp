#pragma once
// Card prose must never show a path or a tier code to the phone's reader.
#include <string>
#include <string_view>
#include <vector>

namespace tivra_scrub {

// Drops words whose core (quotes, brackets, ",", "." and backticks trimmed)
// is a tier code T1..T4 / t1..t4, replaces path-like words with
// "this file", and joins the words with single spaces.
std::string scrub_prose(std::string_view text);

// The text split at Unicode white space (no empty words).
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace tivra_scrub
