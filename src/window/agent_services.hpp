#pragma once
// The window commands served by the agent-program and runtime modules:
// lookup, install and verify of the agent's program, the managed tmux, and
// the daily update's last outcome.
#include "window/app_handle.hpp"
#include "window/records.hpp"
#include "window/services.hpp"

namespace window::agent_services {

ClaudeStatus detect_claude_cli();
VerifyResult verify_claude_cli();
// Streams the installer's lines as "claude-install-log" events.
InstallResult install_claude_cli(AppHandle& app);
TmuxStatus tmux_status();
Result<std::string> ensure_tmux();
Json claude_update_status();
// One first-run setup run; progress lines go out as "first-run-log" events.
Json run_first_run_setup(AppHandle& app);

}  // namespace window::agent_services
