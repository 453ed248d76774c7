#pragma once
// What log_line makes of a line. Lines carry texts from the phone, the
// relay and other programs (method names, ids, error texts); characters
// that end or break a line in common viewers are written escaped, so each
// call stays exactly one record in the log and nothing handed in can start
// a line of its own.
#include <cstddef>
#include <string>
#include <string_view>

namespace tivra_base {

// The line as log_line writes it (without the final line feed): "\n",
// "\r" and "\t" as those two-character escapes, every other C0 control
// and DEL as "\xNN", the C1 controls (U+0080 to U+009F, NEL among them)
// and the line and paragraph separators U+2028 and U+2029 as "\uNNNN";
// everything else unchanged.
std::string escape_log_text(std::string_view line);

// How much of one text from outside (a phone's method name or request id,
// a relay's error text) a log line shows.
inline constexpr std::size_t kLogTextChars = 256;

// `text` cut to its first `max_chars` characters, never inside one, with
// "…[+N bytes]" saying how much was left out; a shorter text unchanged.
std::string clip_log_text(std::string_view text, std::size_t max_chars = kLogTextChars);

}  // namespace tivra_base
