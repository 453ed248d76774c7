#pragma once
// Opening the application again after an unexpected exit.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The application bundle the running program belongs to (macOS: the
// nearest enclosing folder whose extension is "app"). None on systems
// without bundles, and when the executable's path cannot be read.
std::optional<std::filesystem::path> app_bundle_path();
// Starts the application at `bundle` without waiting for it.
std::expected<void, std::string> open_application(const std::filesystem::path& bundle);

}  // namespace platform
