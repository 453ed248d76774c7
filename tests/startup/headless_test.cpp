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

class HeadlessDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tivra_base::find_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    std::string tmpl = (fs::temp_directory_path() / "tivra-headless-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    work_ = root_ / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
    health_.script("GET", "/health", {fake_http::Response{200, "ok", "text/plain"}});
  }
  void TearDown() override {
    if (root_.empty()) return;
    tivra_base::ProcessSpec proc;
    proc.argv = {"tmux", "-S", (root_ / "tmux.sock").string(), "kill-server"};
    proc.deadline = std::chrono::seconds(4);
    (void)tivra_base::run_process(proc);
    fs::remove_all(root_);
  }

  startup_test::EnvChanges env() const {
    return {{"HOME", home_.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"PATH", std::string(TIVRA_FAKE_CLAUDE_DIR) + ":/usr/local/bin:/usr/bin:/bin"},
            {"TIVRA_EXTRA_BIN_DIRS", TIVRA_FAKE_CLAUDE_DIR},
            {"TIVRA_UPDATE_FEED_URL", health_.base_url() + "/updates.json"},
            {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws"},
            {"TIVRA_RELAY_HEALTH_URL", health_.base_url() + "/health"},
            {"TIVRA_KELN_ASK_PORT", std::to_string(startup_test::free_port())},
            {"TIVRA_PERSIST_LOG", (root_ / "persist.log").string()},
            {"TIVRA_TMUX_SOCKET", (root_ / "tmux.sock").string()},
            {"FAKE_CLAUDE_LOG", claude_log().string()},
            // What a deployment may give the program; no tab may see it.
            {"TIVRA_GH_APP_CLIENT_SECRET", "gh-app-secret"},
            {"TIVRA_SLACK_CLIENT_SECRET", "slack-secret"},
            {"TIVRA_PUSH_APPROVAL_TOKEN", "push-token"},
            {"TIVRA_ADMIN_TOKEN", "admin-token"},
            {"TIVRA_REVIEWER_LEG_TIMEOUT_MS", "1234"},
            {"ANTHROPIC_API_KEY", std::nullopt}};
  }
  fs::path claude_log() const { return root_ / "claude-runs.jsonl"; }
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
  fs::path trace() const { return home_ / "Library/Logs/tivra-trace.log"; }
  fs::path data() const { return home_ / "Library/Application Support/com.tivra.desktop"; }

  fake_http::Server health_;
  fs::path root_, home_, work_;
};

TEST_F(HeadlessDesktop, RunsFirstRunAndTheBackgroundTasksAndRefusesASecondLaunch) {
  startup_test::DesktopProcess desktop(work_.string(), env());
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
  startup_test::DesktopProcess second(work_.string(), env());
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
