#pragma once
// A variable of the environment a process was started with. The windows
// the program makes for tabs are marked in the environment tmux gives the
// shell it starts there, by the very command that makes the window: no
// other shell carries that mark, however the window is named or placed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value `name` had in the environment the process was started with;
// nothing when it had none, or when that cannot be told (an impossible
// pid, a process that is gone or is not the user's).
std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name);

// The value of `name` in an environment block: "NAME=value" entries, each
// ended by a NUL (the last one may lack it). The first entry counts.
std::optional<std::string> environment_block_value(std::string_view block, std::string_view name);

}  // namespace platform
