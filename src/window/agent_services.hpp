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
// Streams the installer's lines as "claude-install-log" events. After
// uninstall it refuses with onboarding::UNINSTALLED_REFUSAL, as ensure_tmux
// does: nothing is installed again.
Result<InstallResult> install_claude_cli(AppHandle& app);
TmuxStatus tmux_status();
Result<std::string> ensure_tmux();
Json claude_update_status();
// One first-run setup run, blocking; progress lines go out as
// "first-run-log" events. After uninstall: {"error": <refusal>}.
Json run_first_run_setup(AppHandle& app);
// The rerun trigger's run: returns at once when a run is going.
void rerun_first_run_setup(AppHandle& app);
// The window command: the run goes to the blocking pool, or joins the
// follow-up of the run going on; `done` gets the report or the refusal.
void start_first_run_setup(AppHandle& app, std::function<void(Result<Json>)> done);

}  // namespace window::agent_services
