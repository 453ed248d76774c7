#pragma once
// Installs a pinned tool build: download with retries, check the SHA-256
// against the pinned digest before anything touches the disk, replace the
// unpacked tree, extract with tar. Shared by the managed Python and tmux.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "setup_failure/failure.hpp"

namespace runtime_archive {

struct ArchivePlan {
  std::string tool;                     // "python" or "tmux", as the texts name it
  std::filesystem::path install_dir;    // data/<tool>
  std::string archive_name;             // "<tool>-download.tar.gz"
  std::string tree_name;                // the archive's one top folder
  std::string url;
  std::string pinned_digest;            // 64 hex characters
  std::string refused_thing;            // "an unverified interpreter", "an unverified tmux"
};

// A download that never reached the host fails as a network failure;
// every other failure (the integrity check above all) is local.
std::expected<void, setup_failure::Failure> install_verified(const ArchivePlan& plan);

// "Some(2)" for an exit code, "None" for a signal.
std::string exit_code_text(const std::optional<int>& code);

}  // namespace runtime_archive
