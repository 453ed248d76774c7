#pragma once
// A tmux of version 3.1 or later: a system one, or a private static build
// downloaded, verified and unpacked into the application data folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "setup_failure/failure.hpp"
#include "tivra_base/json.hpp"

namespace tmux_runtime {

struct TmuxStatus {
  bool ok = false;
  std::optional<std::string> path;
  std::optional<std::string> version;  // the trimmed `tmux -V` text
  bool managed = false;
  std::string detail;
};

// {ok, path, version, managed, detail}, nulls for absent texts.
tivra_base::Json to_json(const TmuxStatus& st);

// The trimmed `<path> -V` output; nothing when it cannot run or says nothing.
std::optional<std::string> version_of(const std::filesystem::path& program);
// (major, minor) of a version text: "tmux 3.5a" → 3, 5; "tmux next-3.6".
// Nothing when the major cannot be read; minor nothing when absent.
struct ParsedVersion {
  unsigned major = 0;
  std::optional<unsigned> minor;
};
std::optional<ParsedVersion> parse_version(std::string_view text);

std::filesystem::path install_dir();
std::filesystem::path managed_tmux_path();
std::string download_url();

// The managed tmux's path when it runs.
std::optional<std::filesystem::path> managed_tmux_if_runnable();
std::expected<std::filesystem::path, std::string> resolve();
// Whether a static archive is pinned for this platform (none for Linux):
// only then is the managed tmux ever downloaded.
bool managed_build_pinned();
// The text that asks the user to install tmux, after what the search found.
std::string no_tmux_text(std::string_view found);
// Blocking; serialised process-wide, so a second caller finds what the
// first installed. Without a pinned archive and without a usable tmux it
// fails at once, asking the user to install one (NeedsUser).
std::expected<std::filesystem::path, setup_failure::Failure> ensure();
std::expected<void, setup_failure::Failure> install_managed();
// Looks at the system first; never installs.
TmuxStatus status();

namespace testing {
// Replaces the fixed system folders searched by resolve() (the machine's
// own tools would otherwise always be found); nothing restores them.
void set_system_folders(std::optional<std::vector<std::filesystem::path>> folders);
// Pins a digest (tests serve their own archives); nullopt: the built-in
// one, which is none on Linux.
void set_pinned_digest(std::optional<std::string> digest);
}  // namespace testing

}  // namespace tmux_runtime
