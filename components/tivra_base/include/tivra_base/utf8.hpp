#pragma once
// UTF-8 helpers. Text in this system is std::string holding UTF-8; these
// cut and clean it by Unicode scalar values, never mid-character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_base::utf8 {

bool is_valid(std::string_view bytes);

// Text that can name a file as it reads: valid UTF-8 holding no NUL (the
// system calls take a NUL as the name's end, so what follows it would be
// dropped without a word).
bool is_path_text(std::string_view bytes);

// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string lossy_decode(std::string_view bytes);

// Decodes valid UTF-8 into scalar values; invalid input is decoded lossily.
std::vector<char32_t> to_code_points(std::string_view text);
std::string from_code_points(const std::vector<char32_t>& cps);
void append_code_point(std::string& out, char32_t cp);

// Number of scalar values.
std::size_t char_count(std::string_view text);

// The first `max_chars` scalar values (the whole text when shorter).
std::string_view take_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that ends on a scalar
// value boundary.
std::string_view take_bytes(std::string_view text, std::size_t max_bytes);

// Unicode White_Space property.
bool is_whitespace(char32_t cp);

// Trims Unicode white space from both ends (or one end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The words of `text` between runs of Unicode white space, as views into
// `text`, found in one decoding pass (an invalid byte counts as part of a
// word). Callers that look at a text's words more than once split it once
// and pass the words on.
std::vector<std::string_view> split_whitespace(std::string_view text);
// The text up to its first white space, decoding no further than that.
std::string_view first_word(std::string_view text);

// ASCII-only case helpers.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tivra_base::utf8
