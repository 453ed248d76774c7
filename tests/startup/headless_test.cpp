// End to end: the desktop program started where no display can be opened
// (a server reached over SSH). Setup and the background tasks run as they
// do beside a window, and a second launch hands over to the first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_process.hpp"
#include "headless_fixture.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"
#include "fake_http/server.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"

namespace fs = std::filesystem;

namespace {

using startup_test::read_text;
using tmux_sandbox::wait_until;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HeadlessDesktop : public startup_test::HeadlessFixture {
 protected:
  startup_test::EnvChanges env() const {
    auto e = headless_env(TIVRA_FAKE_CLAUDE_DIR);
    e.insert(e.end(), {{"TIVRA_EXTRA_BIN_DIRS", TIVRA_FAKE_CLAUDE_DIR},
                       // What a deployment may give the program; no tab may see it.
                       {"TIVRA_GH_APP_CLIENT_SECRET", "gh-app-secret"},
                       {"TIVRA_SLACK_CLIENT_SECRET", "slack-secret"},
                       {"TIVRA_PUSH_APPROVAL_TOKEN", "push-token"},
                       {"TIVRA_ADMIN_TOKEN", "admin-token"},
                       {"TIVRA_REVIEWER_LEG_TIMEOUT_MS", "1234"}});
    return e;
  }
  // Every run of the fake agent, oldest first.
  std::vector<nlohmann::json> agent_runs() const {
    std::vector<nlohmann::json> runs;
    const std::string text = read_text(claude_log());
    for (std::size_t at = 0, nl; at < text.size(); at = nl + 1) {
      nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      auto run = nlohmann::json::parse(text.substr(at, nl - at), nullptr, false);
      if (!run.is_discarded() && run.contains("env")) runs.push_back(std::move(run));
    }
    return runs;
  }
  static bool in_gated_tab(const nlohmann::json& run) { return run["env"].value("TIVRA_TIV_TAB", "") == "1"; }
  fs::path data() const { return home_ / "Library/Application Support/com.tivra.desktop"; }
};

TEST_F(HeadlessDesktop, RunsFirstRunAndTheBackgroundTasksAndRefusesASecondLaunch) {
  startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), env());
  ASSERT_TRUE(desktop.started());
  ASSERT_TRUE(wait_until([&] { return read_text(trace()).find("[tivra] runtime check ready=") != std::string::npos ||
                                      !desktop.alive(); },
                         std::chrono::seconds(300)))
      << read_text(trace());
  std::string log = read_text(trace());
  ASSERT_TRUE(desktop.alive()) << log << desktop.output();
  EXPECT_NE(log.find("[tivra] no display \u2014 running setup"), std::string::npos) << log;
  EXPECT_NE(log.find("[tivra] first run \u2014 starting onboarding orchestrator"), std::string::npos) << log;
  EXPECT_NE(log.find("[tivra] runtime check ready=true"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_regular_file(data() / "first-run-complete"));
  EXPECT_TRUE(fs::is_regular_file(data() / "claude-config/settings.json"));

  // The agent program was there before setup ran: the first tab's agent
  // still starts only once the gate is registered (it reads its hooks only
  // when it starts).
  auto tab_runs = [&] {
    std::vector<nlohmann::json> tabs;
    for (auto& run : agent_runs())
      if (in_gated_tab(run)) tabs.push_back(run);
    return tabs;
  };
  ASSERT_TRUE(wait_until([&] { return !tab_runs().empty(); }, std::chrono::seconds(60)))
      << read_text(trace()) << read_text(root_ / "persist.log");
  for (const auto& run : tab_runs()) EXPECT_EQ(run.value("settings_at_start", false), true) << run.dump();
  // No run of the agent, in a tab or started by the program itself, gets
  // the program's secrets or test settings; the rest is inherited.
  for (const auto& run : agent_runs()) {
    EXPECT_EQ(run["env"].value("FAKE_CLAUDE_LOG", ""), claude_log().string());
    for (const char* name : {"TIVRA_GH_APP_CLIENT_SECRET", "TIVRA_SLACK_CLIENT_SECRET", "TIVRA_PUSH_APPROVAL_TOKEN",
                             "TIVRA_ADMIN_TOKEN", "TIVRA_REVIEWER_LEG_TIMEOUT_MS"})
      EXPECT_FALSE(run["env"].contains(name)) << name << " in " << run["argv"].dump();
  }

  // The watchers and the periodic tasks the window's setup starts.
  ASSERT_TRUE(wait_until([&] {
    const std::string t = read_text(trace());
    return t.find("[tivra-self-update] check: ") != std::string::npos &&
           fs::is_regular_file(home_ / "Library/Logs/Tivra/claude_update.log");
  }, std::chrono::seconds(60))) << read_text(trace());
  log = read_text(trace());
  EXPECT_NE(log.find("[tivra-ks-watcher] started ("), std::string::npos) << log;
  EXPECT_NE(log.find("[tivra] supervision: keep-alive "), std::string::npos) << log;

  // A second launch finds the first and ends by itself.
  startup_test::DesktopProcess second(*temp_dir_, work_.string(), env());
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(wait_until([&] { return !second.alive(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_until([&] {
    return read_text(trace()).find("[tivra] second launch refused, focused existing instance") != std::string::npos;
  }, std::chrono::seconds(30))) << read_text(trace());
  log = read_text(trace());
  EXPECT_NE(log.find("[tivra] another instance is running; asked it to show its window, this launch ends ("),
            std::string::npos)
      << log;
  // The second launch ran no setup of its own.
  EXPECT_EQ(count_of(log, "[tivra] no display \u2014 running setup"), 1u) << log;
  EXPECT_TRUE(desktop.alive());
}

}  // namespace
