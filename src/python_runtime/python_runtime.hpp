#pragma once
// A Python 3.11+ for the memory server: the managed private build when it
// runs, else a suitable system interpreter, else the pinned build is
// downloaded, verified and unpacked into the application data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "setup_failure/failure.hpp"

namespace python_runtime {

struct PythonStatus {
  std::string detail;
  std::optional<std::string> path;
  std::optional<std::string> version;  // "{major}.{minor}"
  bool ok = false;
  bool managed = false;
};

// (major, minor) from `<path> --version` ("Python 3.12.4" on either stream).
std::optional<std::pair<std::uint32_t, std::uint32_t>> version_of(const std::filesystem::path& interpreter);
// Parses a version text as version_of does.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_version(std::string_view text);

std::filesystem::path install_dir();
std::filesystem::path managed_python_path();
// The download address of the pinned build for this platform.
std::string download_url();

std::expected<std::filesystem::path, std::string> resolve();
// Whether the release's digest of this platform's archive is pinned: only
// then is the managed Python ever downloaded.
bool managed_build_pinned();
// Blocking, possibly for minutes; one install at a time per process.
// Without a suitable interpreter and without a pinned build it fails at
// once, asking the user to install one (NeedsUser).
std::expected<std::filesystem::path, setup_failure::Failure> ensure();
std::expected<void, setup_failure::Failure> install_managed();
PythonStatus status();

namespace testing {
// Replaces the fixed system folders searched by resolve() (the machine's
// own tools would otherwise always be found); nothing restores them.
void set_system_folders(std::optional<std::vector<std::filesystem::path>> folders);
// Replaces the pinned digest (tests serve their own archives); nullopt:
// the built-in one (none while the release's digest is not pinned).
void set_pinned_digest(std::optional<std::string> digest);
}  // namespace testing

}  // namespace python_runtime
