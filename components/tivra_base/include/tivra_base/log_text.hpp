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

// How much of a long text from outside (an HTTP error body, a program's
// error output) an error text or a reply quotes: a few KiB, so that what
// carries it still fits in one message to the phone.
inline constexpr std::size_t kExcerptBytes = 4096;

// `text` when it has at most `max_bytes` bytes; otherwise its head and its
// tail, half of `max_bytes` each at most and cut between characters, around
// "…[N bytes left out]…". The tail stays because a program's last words
// are its verdict.
std::string excerpt_text(std::string_view text, std::size_t max_bytes = kExcerptBytes);

}  // namespace tivra_base
