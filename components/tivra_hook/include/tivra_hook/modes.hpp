#pragma once
// The mode files the hook reads (approval mode, kill-switch mode) and the
// one it rewrites (approval mode to standard). Each file is read at most
// once per process; a rewrite updates what later reads see.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tivra_ride1_hook::modes {

struct FileRead {
  bool exists = false;               // something is at the path
  std::optional<std::string> text;   // its content, when it could be read
};

// The file's content, read on first use and remembered for the process.
const FileRead& read_once(const std::filesystem::path& path);

// The shared kill-switch mode file and auto-trip marker.
std::filesystem::path kill_switch_auto_trip_path();
std::string kill_switch_mode();

// $HOME/.claude/tivra_approval_mode.json; no path variable is honoured.
std::optional<std::filesystem::path> approval_mode_path();
// The approval mode file's "mode" member as raw text, when it reads and parses.
std::optional<std::string> approval_mode_word();
bool is_standard_mode();
bool approval_mode_is_full_auto();

// Replaces the approval mode file whole with {"mode":word} through the
// shared atomic mode-file writer, so a reader never sees half a file.
std::expected<void, std::string> write_mode_file(const std::filesystem::path& path, const std::string& word);

}  // namespace tivra_ride1_hook::modes
