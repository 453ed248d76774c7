#include "window/lifecycle.hpp"

#include <cstdlib>
#include <system_error>

#include "onboarding/first_run.hpp"
#include "supervision/deliberate_quit.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"

namespace window {

MenuBar application_menu() {
  Submenu tivra{"Tivra", {}};
  tivra.items.push_back(MenuItem{std::string(MENU_UNINSTALL_ID), "Uninstall Tivra\u2026", std::nullopt, false});
  tivra.items.push_back(MenuItem{"", "", std::nullopt, true});
  tivra.items.push_back(MenuItem{std::string(MENU_QUIT_ID), "Quit Tivra", std::string("CmdOrCtrl+Q"), false});
  return MenuBar{{std::move(tivra)}};
}

void launch_task(AppHandle& app, bool first_run, const std::function<Json(AppHandle&)>& run_first_run_setup) {
  tivra_base::log_line(first_run ? "[tivra] first run \u2014 starting onboarding orchestrator"
                                 : "[tivra] launch heal-check \u2014 installing any missing runtime");
  Json report = run_first_run_setup ? run_first_run_setup(app) : Json::object();
  // The run said that the quit stopped it; there is no check to report.
  if (report.is_object() && report.contains("error") && report["error"].is_string() &&
      report["error"].get<std::string>() == onboarding::QUIT_STOP)
    return;
  bool ready = report.is_object() && report.contains("ready") && report["ready"].is_boolean() &&
               report["ready"].get<bool>();
  std::size_t steps =
      report.is_object() && report.contains("steps") && report["steps"].is_array() ? report["steps"].size() : 0;
  tivra_base::logf("[tivra] runtime check ready={} ({} steps, first_run={})", ready, steps, first_run);
}

Result<void> run_setup_hook(AppHandle& app, const SetupServices& s) {
  tivra_base::log_line("[tivra] setup hook fired \u2014 the window should now be loading the page");

  if (auto menu = app.set_menu(application_menu()); !menu) return std::unexpected(menu.error());
  app.on_menu_event([&app](std::string_view id) { handle_menu(app, id); });
  start_setup_tasks(app, s);
  return {};
}

void start_setup_tasks(AppHandle& app, const SetupServices& s) {
  if (s.provision_slack_client) {
    try {
      tivra_base::start_detached_thread("tivra-slack-prov", s.provision_slack_client);
    } catch (const std::system_error&) {
      tivra_base::log_line("failed to spawn thread");
      std::_Exit(1);
    }
  }
  if (s.spawn_claude_update) s.spawn_claude_update(app);
  if (s.spawn_self_update) s.spawn_self_update(app);
  if (s.start_kill_switch_watcher) s.start_kill_switch_watcher(app);
  if (s.spawn_connectivity_resume_watcher) s.spawn_connectivity_resume_watcher(app);

  bool first_run = s.first_run_done ? !s.first_run_done() : false;
  app.spawn([&app, first_run, run = s.run_first_run_setup] { launch_task(app, first_run, run); });

  if (s.start_relay) {
    app.spawn([start = s.start_relay] {
      if (auto r = start(); !r) tivra_base::log_line("[tivra] backend start_relay failed: " + r.error());
    });
  }

  if (s.end_orphaned_keep_awake) app.spawn_blocking([end = s.end_orphaned_keep_awake] { end(); });
  if (s.keep_awake_persisted && s.keep_awake_persisted()) {
    tivra_base::log_line("[tivra] power: restoring keep-awake from persisted opt-in");
    if (s.start_keep_awake) s.start_keep_awake();
  }
  if (s.apply_keep_running) s.apply_keep_running();

  if (s.install_rerun_trigger) {
    s.install_rerun_trigger([&app, rerun = s.rerun_first_run_setup, reconcile = s.reconcile_once] {
      // A setup run is long blocking work: it never holds a task thread.
      app.spawn_blocking([&app, rerun] {
        if (rerun) rerun(app);
      });
      app.spawn([reconcile] {
        if (reconcile) reconcile();
      });
    });
  }
}

void handle_menu(AppHandle& app, std::string_view id) {
  if (id == MENU_QUIT_ID) {
    supervision::DELIBERATE_QUIT.store(true);
    app.exit(0);
  } else if (id == MENU_UNINSTALL_ID) {
    (void)app.emit(EVENT_MENU_UNINSTALL, Json(nullptr));
  }
}

void on_second_launch(AppHandle& app) {
  tivra_base::log_line(SECOND_LAUNCH_LINE);
  app.focus_main();
}

void on_run_event(RunEvent event, const ExitServices& s) {
  switch (event) {
    case RunEvent::CloseRequested:
      supervision::DELIBERATE_QUIT.store(true);
      break;
    case RunEvent::Exit:
      if (s.stop_keep_awake) s.stop_keep_awake();
      if (s.relaunch_on_exit_if_crashed) s.relaunch_on_exit_if_crashed();
      if (s.end_child_processes) s.end_child_processes();
      break;
    default:
      break;
  }
}

}  // namespace window
