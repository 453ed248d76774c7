// End to end: the built desktop restarted while the phone shows a turn as
// thinking. A phone that registered before the start is followed from the
// start, with no call of its own, and the turn the phone was shown gets its
// end even when the agent stopped while no desktop ran.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_process.hpp"
#include "fake_claude/agent_transcript.hpp"
#include "fake_http/server.hpp"
#include "headless_fixture.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"

namespace fs = std::filesystem;

namespace {

using startup_test::read_text;
using tivra_base::Json;
using tmux_sandbox::wait_until;

constexpr auto kPushLimit = std::chrono::seconds(60);

class TurnsAcrossRestarts : public startup_test::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    if (IsSkipped()) return;
    relay_.script("GET", "/challenge", {{200, R"({"challenge":"restart-challenge"})"}});
    relay_.script("POST", "/push/live-activity-update", {{200, R"({"sent":1,"failed":0})"}});
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", "mobile", "sleep 600"}).success());
    std::istringstream pane(tmux_out({"list-panes", "-s", "-t", "=mobile", "-F", "#{pane_pid} #{window_index} #{window_id}"}));
    ASSERT_TRUE(pane >> pane_pid_ >> index_ >> window_id_);
    server_ = tmux_out({"display-message", "-p", "-t", "=mobile:", "#{pid}.#{start_time}"});
    // The phone registered for the tab's live activity before this start.
    const Json tokens{{"activities",
                       {{"pair-restart", {{"activity_update_token", "tok-r"}, {"session_label", "mobile-" + std::to_string(index_)}}}}}};
    fs::create_directories(root_ / "la");
    ASSERT_TRUE(tivra_base::atomic_write_file(root_ / "la" / "tokens.json", tokens.dump(), 0600));
    transcript_ = std::make_unique<fake_claude::AgentTranscript>(home_ / "projects" / "-home-u-app" / "5e55-restart.jsonl",
                                                                 "5e55-restart", "/home/u/app");
  }

  tivra_base::ProcessResult tmux(const std::vector<std::string>& args) const {
    tivra_base::ProcessSpec spec;
    spec.argv = {"tmux", "-S", (root_ / "tmux.sock").string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.deadline = std::chrono::seconds(4);
    auto ran = tivra_base::run_process(spec);
    return ran ? *ran : tivra_base::ProcessResult{};
  }
  std::string tmux_out(const std::vector<std::string>& args) const {
    return std::string(tivra_base::utf8::trim(tmux(args).out));
  }

  std::unique_ptr<startup_test::DesktopProcess> start() const {
    auto env = headless_env("");
    env.insert(env.end(), {{"TIVRA_HEADLESS_SETUP_DISABLED", "1"},
                           {"TIVRA_SESSION_RECONCILER_DISABLED", "1"},
                           {"TIVRA_BRIDGE_DISABLE", "1"},
                           {"TIVRA_RELAY_BASE", relay_.base_url()},
                           {"TIVRA_LA_TOKEN_FILE", (root_ / "la" / "tokens.json").string()},
                           {"TIVRA_RIDE1_CONFIG_DIR", (home_ / "gated").string()}});
    auto desktop = std::make_unique<startup_test::DesktopProcess>(*temp_dir_, work_.string(), env);
    EXPECT_TRUE(desktop->started());
    return desktop;
  }

  // The hook's record of the window, written whole as the hook writes it.
  void record_window() const {
    Json entry{{"transcript_path", transcript_->path().string()}, {"session_id", transcript_->session_id()}, {"server", server_}};
    if (prompted_ms_) entry["prompted_at_ms"] = *prompted_ms_;
    if (stopped_ms_) entry["stopped_at_ms"] = *stopped_ms_;
    entry["ts"] = now_ms() / 1000;
    fs::create_directories(home_ / "gated");
    ASSERT_TRUE(tivra_base::atomic_write_file(home_ / "gated" / "tivra-pane-sessions.json",
                                              Json{{window_id_, entry}}.dump(), 0600));
  }
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void user_prompts(const std::string& text) {
    prompted_ms_ = now_ms();
    record_window();
    (void)transcript_->prompt(text);
  }
  void agent_stops() {
    stopped_ms_ = now_ms();
    record_window();
  }

  std::vector<Json> pushes() const {
    std::vector<Json> out;
    for (const auto& r : relay_.requests())
      if (r.target == "/push/live-activity-update") out.push_back(Json::parse(r.body));
    return out;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : pushes()) out.push_back(p["event"].get<std::string>() + "/" + p["content_state"]["phase"].get<std::string>());
    return out;
  }
  bool pushed(std::size_t n) const {
    return wait_until([&] { return pushes().size() >= n; }, kPushLimit);
  }
  std::string trace_log() const { return read_text(trace()); }

  fake_http::Server relay_;
  std::int64_t pane_pid_ = 0, index_ = 0;
  std::string window_id_, server_;
  std::unique_ptr<fake_claude::AgentTranscript> transcript_;
  std::optional<std::int64_t> prompted_ms_, stopped_ms_;
};

TEST_F(TurnsAcrossRestarts, ATurnInFlightWhenTheDesktopRestartsGetsItsEnd) {
  auto desktop = start();
  // No call from the phone: the registration it left is followed at once.
  ASSERT_TRUE(wait_until([&] { return trace_log().find("[tivra-la] turn watcher started") != std::string::npos; },
                         kPushLimit))
      << trace_log();
  user_prompts("migrate the billing tables");
  ASSERT_TRUE(pushed(1)) << trace_log();
  transcript_->text("I'll write the migration first.");

  // The desktop ends mid-turn; the agent works on and stops meanwhile.
  desktop->kill();
  transcript_->tool_request("toolu_01", "Write", {{"file_path", "/home/u/app/migrate.sql"}, {"content", "ALTER TABLE"}});
  transcript_->tool_result("toolu_01", "File created successfully at: /home/u/app/migrate.sql");
  transcript_->text("The migration is written.");
  agent_stops();

  desktop = start();
  ASSERT_TRUE(pushed(2)) << trace_log();
  auto sent = pushes();
  EXPECT_EQ(phases(), (std::vector<std::string>{"update/thinking", "end/finished"}));
  EXPECT_EQ(sent[1]["content_state"]["startedAt"], sent[0]["content_state"]["startedAt"]) << "the turn it was shown";

  // The restarted desktop follows the next turn as any other.
  user_prompts("now run it against staging");
  ASSERT_TRUE(pushed(3)) << trace_log();
  transcript_->tool_request("toolu_02", "Bash", {{"command", "psql -f migrate.sql"}});
  agent_stops();
  ASSERT_TRUE(pushed(4)) << trace_log();
  EXPECT_EQ(phases(), (std::vector<std::string>{"update/thinking", "end/finished", "update/thinking", "end/finished"}));
  for (const auto& p : pushes()) EXPECT_EQ(p["activity_update_token"], "tok-r");
  desktop->kill();
}

}  // namespace
