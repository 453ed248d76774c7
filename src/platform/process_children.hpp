#pragma once
// Whether a process has children of its own. A tab's shell that holds a
// job (a program sent to the background, one stopped with Ctrl-Z, a
// program running in front) has one; ending such a shell would end them.
#include <cstdint>
#include <optional>

namespace platform {

// true or false; nothing when it cannot be told (an impossible pid, no
// answer), which callers take as "it may have some".
std::optional<bool> process_has_children(std::int64_t pid);

}  // namespace platform
