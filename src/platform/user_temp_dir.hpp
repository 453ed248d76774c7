#pragma once
#include <filesystem>
#include <optional>

namespace platform {

// The operating system's own per-user temporary folder, when it has one
// (macOS: confstr's user temp dir). Linux has none: nothing.
std::optional<std::filesystem::path> user_temp_dir();

}  // namespace platform
