#pragma once
// The shell lines typed into a tmux window to start the agent, and where
// the gated configuration folder (the one with the approval hook) lies.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rpc_engine/terminal/config_dir.hpp"

namespace rpc_engine::terminal {

inline constexpr std::string_view kDefaultCd = "cd ~/code 2>/dev/null || cd \"$HOME\"";

// ride1_config_dir() (config_dir.hpp) is the gated folder itself.
// "CLAUDE_CONFIG_DIR=<folder>", unquoted (a "new-window -e" value).
std::string ride1_config_dir_env();
// "export CLAUDE_CONFIG_DIR='<folder>' && ".
std::string ride1_config_export_prefix();
// The folder between single quotes, each "'" written "'\''".
std::string single_quote(std::string_view text);
// A resume id that may go on a launch line: 8 to 64 hexadecimal digits or
// dashes once trimmed. Gives the trimmed id.
std::optional<std::string> checked_resume_id(std::string_view id);
// True when `text` holds a control character: C0, DEL or C1 (U+0080 to
// U+009F). Typed into a shell, a line feed submits the line early and the
// others are editing keys, so such a folder never goes on a launch line.
bool holds_control_character(std::string_view text);

std::string raw_claude_launch_cmd();
// The line for a tiv tab (raw false) or a raw tab (raw true), started in
// `folder` (the default folder change when blank or holding a control
// character) and resuming `resume_id` when it passes the check.
std::string restore_claude_launch_cmd(std::string_view folder, std::optional<std::string_view> resume_id, bool raw);

}  // namespace rpc_engine::terminal
