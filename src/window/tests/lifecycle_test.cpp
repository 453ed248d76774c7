#include "window/lifecycle.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <chrono>
#include <algorithm>
#include <vector>

#include "fake_app.hpp"
#include "supervision/deliberate_quit.hpp"

namespace window {
namespace {

using testing::FakeApp;

struct Trail {
  std::mutex mu;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return steps;
  }
  // The Slack provisioning runs on a detached thread of its own: wait for
  // its step (bounded) so it neither goes unseen nor outlives the test.
  void wait_for(const std::string& step) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mu);
        if (std::find(steps.begin(), steps.end(), step) != steps.end()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
};

// Setup services that record each start. The slack thread and the tasks
// run elsewhere, so their order relative to the main-thread steps is only
// checked where the hook fixes it.
SetupServices recording_setup(Trail& t, bool first_run_done, bool keep_awake) {
  SetupServices s;
  s.provision_slack_client = [&t] { t.add("slack"); };
  s.spawn_claude_update = [&t](AppHandle&) { t.add("claude_update"); };
  s.spawn_self_update = [&t](AppHandle&) { t.add("self_update"); };
  s.start_kill_switch_watcher = [&t](AppHandle&) { t.add("kill_switch_watcher"); };
  s.spawn_connectivity_resume_watcher = [&t](AppHandle&) { t.add("connectivity_watcher"); };
  s.first_run_done = [&t, first_run_done] {
    t.add("first_run_done");
    return first_run_done;
  };
  s.run_first_run_setup = [&t](AppHandle&) {
    t.add("run_first_run_setup");
    return Json{{"steps", Json::array({1, 2, 3})}, {"ready", true}};
  };
  s.rerun_first_run_setup = [&t](AppHandle&) { t.add("rerun_first_run_setup"); };
  s.start_relay = [&t]() -> Result<void> {
    t.add("start_relay");
    return std::unexpected(std::string("relay url invalid"));
  };
  s.keep_awake_persisted = [&t, keep_awake] {
    t.add("keep_awake_persisted");
    return keep_awake;
  };
  s.start_keep_awake = [&t] { t.add("start_keep_awake"); };
  s.apply_keep_running = [&t] { t.add("apply_keep_running"); };
  s.install_rerun_trigger = [&t](std::function<void()> rerun) {
    t.add("install_rerun_trigger");
    rerun();
  };
  s.reconcile_once = [&t] { t.add("reconcile_once"); };
  return s;
}

std::vector<std::string> only(const std::vector<std::string>& all, const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  for (const auto& s : all)
    if (std::find(keep.begin(), keep.end(), s) != keep.end()) out.push_back(s);
  return out;
}

TEST(SetupHook, InstallsTheMenuThenStartsTheBackgroundWorkInItsFixedOrder) {
  Trail trail;
  FakeApp app;
  ::testing::internal::CaptureStderr();
  auto r = run_setup_hook(app, recording_setup(trail, /*first_run_done=*/false, /*keep_awake=*/true));
  app.wait_idle();
  trail.wait_for("slack");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value());

  ASSERT_EQ(app.menus.size(), 1u);
  const MenuBar& bar = app.menus[0];
  ASSERT_EQ(bar.submenus.size(), 1u);
  EXPECT_EQ(bar.submenus[0].title, "Tivra");
  ASSERT_EQ(bar.submenus[0].items.size(), 3u);
  EXPECT_EQ(bar.submenus[0].items[0].id, "uninstall_tivra");
  EXPECT_EQ(bar.submenus[0].items[0].text, "Uninstall Tivra\u2026");
  EXPECT_FALSE(bar.submenus[0].items[0].accelerator.has_value());
  EXPECT_TRUE(bar.submenus[0].items[1].separator);
  EXPECT_EQ(bar.submenus[0].items[2].id, "quit_tivra");
  EXPECT_EQ(bar.submenus[0].items[2].text, "Quit Tivra");
  EXPECT_EQ(bar.submenus[0].items[2].accelerator, "CmdOrCtrl+Q");
  EXPECT_TRUE(app.menu_handler);

  // The steps that run on the hook's own thread, in the hook's order.
  auto steps = trail.get();
  EXPECT_EQ(only(steps, {"claude_update", "self_update", "kill_switch_watcher", "connectivity_watcher",
                         "first_run_done", "keep_awake_persisted", "start_keep_awake", "apply_keep_running",
                         "install_rerun_trigger"}),
            (std::vector<std::string>{"claude_update", "self_update", "kill_switch_watcher", "connectivity_watcher",
                                      "first_run_done", "keep_awake_persisted", "start_keep_awake",
                                      "apply_keep_running", "install_rerun_trigger"}));
  // The provisioning thread, the launch task, the relay start and the
  // rerun trigger's two tasks all ran.
  auto count = [&](const std::string& s) { return std::count(steps.begin(), steps.end(), s); };
  EXPECT_EQ(count("slack"), 1);
  EXPECT_EQ(count("start_relay"), 1);
  EXPECT_EQ(count("run_first_run_setup"), 1);    // the launch task
  EXPECT_EQ(count("rerun_first_run_setup"), 1);  // the rerun
  EXPECT_EQ(count("reconcile_once"), 1);

  EXPECT_NE(log.find("[tivra] setup hook fired"), std::string::npos);
  EXPECT_NE(log.find("[tivra] first run \u2014 starting onboarding orchestrator"), std::string::npos);
  EXPECT_NE(log.find("[tivra] runtime check ready=true (3 steps, first_run=true)"), std::string::npos);
  EXPECT_NE(log.find("[tivra] backend start_relay failed: relay url invalid"), std::string::npos);
  EXPECT_NE(log.find("[tivra] power: restoring keep-awake from persisted opt-in"), std::string::npos);
}

TEST(SetupHook, LaterLaunchesRunAHealCheckAndLeaveKeepAwakeAlone) {
  Trail trail;
  FakeApp app;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup_hook(app, recording_setup(trail, /*first_run_done=*/true, /*keep_awake=*/false)));
  app.wait_idle();
  trail.wait_for("slack");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tivra] launch heal-check \u2014 installing any missing runtime"), std::string::npos);
  EXPECT_NE(log.find("first_run=false)"), std::string::npos);
  EXPECT_EQ(log.find("restoring keep-awake"), std::string::npos);
  auto steps = trail.get();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "start_keep_awake"), 0);
}

TEST(SetupHook, AMenuThatCannotBeInstalledStopsBeforeAnyBackgroundStart) {
  Trail trail;
  FakeApp app;
  app.menu_error = "menu bar refused";
  auto r = run_setup_hook(app, recording_setup(trail, true, true));
  app.wait_idle();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "menu bar refused");
  EXPECT_TRUE(trail.get().empty());
  EXPECT_EQ(app.spawned, 0);
}

TEST(MenuAndRunEvents, QuitAndCloseAreTheUsersQuitAndUninstallOnlyTellsThePage) {
  FakeApp app;
  supervision::DELIBERATE_QUIT.store(false);
  handle_menu(app, "uninstall_tivra");
  EXPECT_FALSE(supervision::DELIBERATE_QUIT.load());
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "menu://uninstall");
  EXPECT_TRUE(app.events[0].second.is_null());
  EXPECT_TRUE(app.exits.empty());

  app.fail_emit = true;  // no page listening: nothing else happens
  handle_menu(app, "uninstall_tivra");
  handle_menu(app, "Quit_Tivra");
  handle_menu(app, "");
  EXPECT_TRUE(app.exits.empty());
  EXPECT_FALSE(supervision::DELIBERATE_QUIT.load());

  handle_menu(app, "quit_tivra");
  EXPECT_TRUE(supervision::DELIBERATE_QUIT.load());
  EXPECT_EQ(app.exits, std::vector<int>{0});

  supervision::DELIBERATE_QUIT.store(false);
  std::vector<std::string> order;
  ExitServices exit{[&] { order.push_back("stop_keep_awake"); }, [&] { order.push_back("relaunch"); },
                    [&] { order.push_back("end_children"); }};
  on_run_event(RunEvent::ExitRequested, exit);
  on_run_event(RunEvent::Other, exit);
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(supervision::DELIBERATE_QUIT.load());
  on_run_event(RunEvent::CloseRequested, exit);
  EXPECT_TRUE(supervision::DELIBERATE_QUIT.load());
  EXPECT_TRUE(order.empty());
  on_run_event(RunEvent::Exit, exit);
  EXPECT_EQ(order, (std::vector<std::string>{"stop_keep_awake", "relaunch", "end_children"}));
  supervision::DELIBERATE_QUIT.store(false);
}

TEST(MenuAndRunEvents, ASecondLaunchIsLoggedAndFocusesTheWindow) {
  FakeApp app;
  ::testing::internal::CaptureStderr();
  on_second_launch(app);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[tivra] second launch refused, focused existing instance\n");
  EXPECT_EQ(app.focus_calls, 1);
}

}  // namespace
}  // namespace window
