#pragma once
// The home folder as uninstall may delete under it. Without a usable HOME
// the rest of the program falls back to paths relative to the working
// folder; uninstall never does, since that would delete whatever happens
// to lie under the folder it was started from.
#include <expected>
#include <filesystem>
#include <string>

namespace uninstall {

// HOME when set, valid text and absolute. Errors: "environment variable
// not found", "environment variable was not valid unicode", "HOME is not
// an absolute path: <value>".
std::expected<std::filesystem::path, std::string> resolve_home();
// HOME is present in the environment at all (whatever its value).
bool home_is_set();

}  // namespace uninstall
