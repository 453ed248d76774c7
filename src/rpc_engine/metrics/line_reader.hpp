#pragma once
// Streams a text file line by line through one reusable buffer, so a
// report never holds a whole transcript or log in memory and reads each
// byte once. Lines are split at "\n" (a "\r" before it belongs to the
// break); the last line needs no "\n". A line that is not UTF-8 (a write
// cut short mid-character by a full disk) is a damaged record and is left
// out alone, never the file with it. Only a regular file is read, and only
// as far as it reached when opened (see tivra_base::RegularFile).
#include <filesystem>
#include <functional>
#include <string_view>

namespace rpc_engine::metrics {

enum class LineRead {
  Done,        // every line that is UTF-8 was handed over
  Unreadable,  // the file could not be opened or read, or is no regular file
};

// `on_line` sees each line that is UTF-8 once, in order, before the rest of
// the file has been read: callers that must drop a file that turns out
// unreadable keep what they gathered aside until Done.
LineRead for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& on_line);

// Fast UTF-8 check (ASCII a word at a time).
bool valid_utf8(std::string_view bytes);

// ASCII and Unicode white space trimmed from both ends.
std::string_view trim_line(std::string_view line);

}  // namespace rpc_engine::metrics
