#pragma once
// Removing one path as one report line: already absent counts as done.
#include <filesystem>
#include <string>
#include <vector>

#include "uninstall/report.hpp"

namespace uninstall {

// A folder with everything in it. A link is removed itself, never what it
// points to.
UninstallStep remove_dir(std::string name, const std::filesystem::path& path);
// One file.
UninstallStep remove_file(std::string name, const std::filesystem::path& path);

// What removing several entries of one folder came to.
struct Removals {
  std::vector<std::string> removed;   // the names, as given
  std::vector<std::string> failures;  // "remove <path> failed: <error>"
};
// Removes each named entry of `folder` that is there: a file, an empty
// folder, or a link itself (never what it points to). Absent ones count
// as done.
Removals remove_named(const std::filesystem::path& folder, const std::vector<std::string>& names);
// One report line for them, ok unless one failed: "removed from <folder>:
// a, b" and each failure, or "nothing of Tivra's in <folder> (already
// absent)".
UninstallStep removals_step(std::string name, const std::filesystem::path& folder, const Removals& removals);

}  // namespace uninstall
