#pragma once
#include <filesystem>
#include <optional>

namespace platform {

// The operating system's own per-user temporary folder, when it has one
// (macOS: confstr's user temp dir). Linux has none: nothing.
std::optional<std::filesystem::path> user_temp_dir();

// The temporary folder this user's files go in: TMPDIR when set and not
// empty, else user_temp_dir(). Nothing when only the shared /tmp is left.
std::optional<std::filesystem::path> own_temp_dir();

}  // namespace platform
