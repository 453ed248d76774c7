#pragma once
// When a process started, to the second: a tab's shell that has shown
// output well after its start has been used.
#include <cstdint>
#include <optional>

namespace platform {

// Unix seconds; nothing when it cannot be told (an impossible pid, a
// process that is gone).
std::optional<std::int64_t> process_start_time(std::int64_t pid);

}  // namespace platform
