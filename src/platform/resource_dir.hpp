#pragma once
#include <filesystem>
#include <optional>

namespace platform {

// The application's resource folder (packed memory server and the like),
// found from where the running program sits; nothing when there is none.
std::optional<std::filesystem::path> resource_dir();

}  // namespace platform
