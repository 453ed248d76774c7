#pragma once
// Removing one path as one report line: already absent counts as done.
#include <filesystem>
#include <string>

#include "uninstall/report.hpp"

namespace uninstall {

// A folder with everything in it. A link is removed itself, never what it
// points to.
UninstallStep remove_dir(std::string name, const std::filesystem::path& path);
// One file.
UninstallStep remove_file(std::string name, const std::filesystem::path& path);

}  // namespace uninstall
