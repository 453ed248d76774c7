#pragma once
// The shell's four callbacks into the program: the setup hook (once, when
// the event loop is ready), the menu handler, the second-launch callback and
// the run-event callback.
#include <functional>
#include <string_view>

#include "window/app_handle.hpp"
#include "window/services.hpp"

namespace window {

inline constexpr std::string_view MENU_UNINSTALL_ID = "uninstall_tivra";
inline constexpr std::string_view MENU_QUIT_ID = "quit_tivra";
inline constexpr std::string_view EVENT_MENU_UNINSTALL = "menu://uninstall";
inline constexpr std::string_view EVENT_CLAUDE_INSTALL_LOG = "claude-install-log";
inline constexpr std::string_view EVENT_FIRST_RUN_LOG = "first-run-log";
inline constexpr std::string_view EVENT_UPDATE_AVAILABLE = "tivra-update-available";
inline constexpr std::string_view SECOND_LAUNCH_LINE = "[tivra] second launch refused, focused existing instance";

// The long-lived work the setup hook starts, in the order it starts it.
struct SetupServices {
  // Runs on a thread of its own and logs its outcome.
  std::function<void()> provision_slack_client;
  std::function<void(AppHandle&)> spawn_claude_update;
  std::function<void(AppHandle&)> spawn_self_update;
  std::function<void(AppHandle&)> start_kill_switch_watcher;
  std::function<void(AppHandle&)> spawn_connectivity_resume_watcher;
  std::function<bool()> first_run_done;
  // The onboarding report ({"steps": [...], "ready": bool}).
  std::function<Json(AppHandle&)> run_first_run_setup;
  // The rerun trigger's setup run: blocking while it runs, but returns at
  // once when a run is already going (that run then runs once more).
  std::function<void(AppHandle&)> rerun_first_run_setup;
  std::function<Result<void>()> start_relay;
  // Ends keep-awake holders an earlier run left behind; blocking.
  std::function<void()> end_orphaned_keep_awake;
  std::function<bool()> keep_awake_persisted;
  std::function<void()> start_keep_awake;
  std::function<void()> apply_keep_running;
  // Stores the rerun callable, replacing any earlier one.
  std::function<void(std::function<void()>)> install_rerun_trigger;
  std::function<void()> reconcile_once;
};

// What the Exit run event calls, in this order.
struct ExitServices {
  std::function<void()> stop_keep_awake;
  std::function<void()> relaunch_on_exit_if_crashed;
  // Ends every child the program started (agent runs and the rest) after a
  // short grace, and records the background tasks it stopped. Blocking.
  std::function<void()> end_child_processes;
};

enum class RunEvent { CloseRequested, ExitRequested, Exit, Other };

// The application menu: submenu "Tivra" with "Uninstall Tivra…", a
// separator and "Quit Tivra" (CmdOrCtrl+Q).
MenuBar application_menu();

// The setup hook. Fails only when the menu cannot be installed, before any
// background work starts.
Result<void> run_setup_hook(AppHandle& app, const SetupServices& services);

// The hook's background work without the menu, in the hook's order: what a
// start without a window runs. `app` must outlive everything it starts.
void start_setup_tasks(AppHandle& app, const SetupServices& services);

// The launch task: onboarding on a first run, a heal-check otherwise.
void launch_task(AppHandle& app, bool first_run, const std::function<Json(AppHandle&)>& run_first_run_setup);

// Menu clicks by item id.
void handle_menu(AppHandle& app, std::string_view id);

// In the running instance, when another launch hands itself over.
void on_second_launch(AppHandle& app);

void on_run_event(RunEvent event, const ExitServices& services);

}  // namespace window
