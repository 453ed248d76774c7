#pragma once
// Card prose must never show a path or a tier code to the phone's reader.
#include <string>
#include <string_view>
#include <vector>

namespace tivra_scrub {

// Drops words whose core (quotes, brackets, ",", "." and backticks trimmed,
// and any punctuation beyond ASCII such as curly quotes and guillemets) is
// a tier code T1..T4 / t1..t4, replaces path-like words with "this file",
// and joins the words with single spaces.
std::string scrub_prose(std::string_view text);

// The word without the characters at either end for which `strip` holds
// (whole UTF-8 characters; a byte that is no character is U+FFFD).
std::string_view strip_ends(std::string_view word, bool (*strip)(char32_t));

// The text split at Unicode white space (no empty words).
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace tivra_scrub
