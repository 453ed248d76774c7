#pragma once
// A process's current working folder, the way this system can ask for it:
// Linux reads the /proc link; macOS has no /proc and asks lsof (under the
// 4 s probe deadline, so a wedged lsof never pins a pool thread).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder as an absolute path; nothing for an impossible pid, a process
// that has gone, or no answer.
std::optional<std::string> process_cwd(std::int64_t pid);

// The folder in `lsof -a -p PID -d cwd -Fn` output: the first line that
// starts with "n/", without its "n" (not trimmed). Lines end at "\n"; a
// "\r" before it is dropped.
std::optional<std::string> parse_lsof_cwd(std::string_view output);

}  // namespace platform
