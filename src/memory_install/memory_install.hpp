#pragma once
// Installs the agent's memory tool server: unpacks the packed sources,
// builds a private virtual environment, installs the hash-locked
// dependencies into it and puts the launcher at its fixed path.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setup_failure/failure.hpp"

namespace memory_install {

using Progress = std::function<void(const std::string& line)>;

struct MemoryInstall {
  std::string venv_dir;
  std::string launcher;
};

std::expected<std::filesystem::path, std::string> src_dir();
std::expected<std::filesystem::path, std::string> venv_dir();
std::expected<std::filesystem::path, std::string> stable_launcher_path();

// <resource_dir>/memory/<name>, then the developers' build tree.
std::expected<std::filesystem::path, std::string> resolve_memory_resource(
    const std::optional<std::filesystem::path>& resource_dir, const std::string& name);

// Runs one child with its lines streamed as "out: …" / "err: …"; the
// error is the "i/o error: …" display text.
std::expected<void, std::string> run_logged(std::vector<std::string> argv, std::chrono::seconds timeout,
                                            const Progress& progress, const std::string& label);

// Blocking; the error's text is the display text. pip downloads the locked
// packages: when that step fails while the computer is offline, the
// failure is the network's and its text says so.
std::expected<MemoryInstall, setup_failure::Failure> install(const std::optional<std::filesystem::path>& resource_dir,
                                                             const Progress& progress);

namespace testing {
// Replaces the build tree's resource folder (nullopt: back to it); a test
// that packs its own resources must not fall back to the real ones.
void set_dev_resource_dir(std::optional<std::filesystem::path> dir);
}  // namespace testing

}  // namespace memory_install
