#pragma once
// The name a running process goes by: what tells a process that still has
// an old server's id from the server itself.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The process's name as the system keeps it (a program may set its own, as
// tmux's server does); nothing when it cannot be told (an impossible pid, a
// process that is gone).
std::optional<std::string> process_name(std::int64_t pid);

}  // namespace platform
