#pragma once
// Where the running program is installed, for what starts it again (the
// login item, the relaunch after a crash).
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The running program's file as installed now. When that file was replaced
// while the program ran (a package upgrade, a rebuild), the kernel names the
// running one "<path> (deleted)": the installed path is then <path>, where
// the new program now is. A failure (a text for the user) when no program
// is at the path any more.
std::expected<std::filesystem::path, std::string> installed_program_path();

// The same, given what the kernel's link to the running program reads.
std::expected<std::filesystem::path, std::string> installed_program_at(const std::filesystem::path& link);

}  // namespace platform
