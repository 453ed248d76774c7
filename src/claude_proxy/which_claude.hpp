#pragma once
// The one lookup of the agent's program "claude": every candidate the tool
// search path knows, in priority order, probed with --version; the first
// that answers wins. Nothing is cached.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace claude_proxy {

// The folders searched, in order: ~/.local/bin, Homebrew and /usr/local,
// npm's global folder, nvm's node folders, then the system folders.
std::vector<std::filesystem::path> lookup_folders();

// Blocking: may run several candidates, each for at most 120 s.
std::optional<std::filesystem::path> which_claude();

// The trimmed output of `<path> --version`; nothing when it cannot start,
// exits non-zero, prints nothing, or runs past 15 s.
std::optional<std::string> claude_version_of(const std::filesystem::path& path);

}  // namespace claude_proxy
