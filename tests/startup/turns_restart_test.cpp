// End to end: the built desktop restarted while the phone shows a turn as
// thinking. A phone that registered before the start is followed from the
// start, with no call of its own, and the turn the phone was shown gets its
// end even when the agent stopped while no desktop ran, or when the
// computer restarted in the middle of it. Only the phone paired now is
// followed: a registration of any other phone starts no watcher and goes.
// The agent's hook runs in the tab's pane at each prompt and stop, as the
// agent runs it.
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
#include "hook_harness.hpp"
#include "tivra_base/encoding.hpp"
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
// The paired phone's routing key at the relay.
constexpr const char* kPhoneRouting = "phone-routing-key-restart";

class TurnsAcrossRestarts : public startup_test::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    if (IsSkipped()) return;
    relay_.script("GET", "/challenge", {{200, R"({"challenge":"restart-challenge"})"}});
    relay_.script("POST", "/push/live-activity-update", {{200, R"({"sent":1,"failed":0})"}});
    start_tmux_server();
    transcript_ = std::make_unique<fake_claude::AgentTranscript>(home_ / "projects" / "-home-u-app" / "5e55-restart.jsonl",
                                                                 "5e55-restart", "/home/u/app");
  }

  // The tab: one window running a stand-in for the agent's shell.
  void start_tmux_server() {
    ASSERT_TRUE(tmux({"-f", "/dev/null", "new-session", "-d", "-s", "mobile", "sleep 600"}).success());
    std::istringstream pane(
        tmux_out({"list-panes", "-s", "-t", "=mobile", "-F", "#{pane_pid} #{window_index} #{window_id} #{pane_id}"}));
    ASSERT_TRUE(pane >> pane_pid_ >> index_ >> window_id_ >> pane_id_);
    server_ = tmux_out({"display-message", "-p", "-t", "=mobile:", "#{pid}.#{start_time}"});
  }

  // The server ends, as at a reboot: it is gone once no client reaches it
  // (a server started on its socket before then meets it still exiting).
  void stop_tmux_server() {
    (void)tmux({"kill-server"});
    ASSERT_TRUE(wait_until(
        [&] {
          const std::string err = tmux({"has-session"}).err;
          return err.find("error connecting") != std::string::npos || err.find("no server running") != std::string::npos;
        },
        kPushLimit));
  }

  tivra_base::ProcessResult tmux(const std::vector<std::string>& args) const {
    return tmux_sandbox::tmux_on(root_ / "tmux.sock", args);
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
                           {"TIVRA_LA_TOKEN_FILE", token_file().string()},
                           {"TIVRA_RIDE1_CONFIG_DIR", (home_ / "gated").string()}});
    auto desktop = std::make_unique<startup_test::DesktopProcess>(*temp_dir_, work_.string(), env);
    EXPECT_TRUE(desktop->started());
    return desktop;
  }
  fs::path keys() const { return home_ / "Library/Application Support/Tivra"; }
  fs::path token_file() const { return root_ / "la" / "tokens.json"; }

  // The desktop's identity is made at its first start; `phone` (a routing
  // key), or none, is then the phone paired with it. Gives that phone's
  // pair id.
  std::string pair_with(std::optional<std::string> phone) {
    if (!fs::exists(keys() / "tivra-desktop-keypair.json")) {
      auto first = start();
      EXPECT_TRUE(wait_until([&] { return fs::exists(keys() / "tivra-desktop-keypair.json"); }, kPushLimit));
      first->kill();
    }
    const Json identity = Json::parse(read_text(keys() / "tivra-desktop-keypair.json"), nullptr, false);
    const std::string desktop = identity.is_object() ? identity.value("ed25519_public_b64", "") : "";
    EXPECT_FALSE(desktop.empty());
    if (!phone) {
      fs::remove(keys() / "tivra-desktop-peer.json");
      return {};
    }
    const Json peer{{"peer_pubkey_b64", tivra_base::base64_encode(std::string(32, 'p'))},
                    {"peer_routing_pubkey_b64", *phone}};
    EXPECT_TRUE(tivra_base::atomic_write_file(keys() / "tivra-desktop-peer.json", peer.dump(), 0600));
    const auto lower = [](std::string_view k) { return tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(k)); };
    return tivra_base::sha256_hex(lower(*phone) + lower(desktop));
  }
  // The live-activity registrations the desktop finds at its start.
  void registered(const Json& activities) const {
    fs::create_directories(token_file().parent_path());
    ASSERT_TRUE(tivra_base::atomic_write_file(token_file(), Json{{"activities", activities}}.dump(), 0600));
  }
  // The phone paired now follows the tab.
  void phone_follows_the_tab(const std::string& pair_id) {
    registered(Json{{pair_id, {{"activity_update_token", "tok-r"}, {"session_label", "mobile-" + std::to_string(index_)}}}});
  }

  // The hook in the tab's pane, as the agent starts it for `event`.
  void hook(const std::string& event) const {
    hook_test::HookEnv env{home_, {}, std::nullopt, false};
    env.vars["CLAUDE_CONFIG_DIR"] = (home_ / "gated").string();
    env.vars["TMUX"] = (root_ / "tmux.sock").string() + "," + server_.substr(0, server_.find('.')) + ",0";
    env.vars["TMUX_PANE"] = pane_id_;
    env.vars["TIVRA_KELN_ASK_PORT"] = std::to_string(startup_test::free_port());
    const Json e{{"session_id", transcript_->session_id()},
                 {"transcript_path", transcript_->path().string()},
                 {"cwd", "/home/u/app"},
                 {"hook_event_name", event}};
    const auto ran = hook_test::run_hook(tivra_base::dump_compact(e), env);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }
  void user_prompts(const std::string& text) {
    hook("UserPromptSubmit");
    (void)transcript_->prompt(text);
  }
  void agent_stops() { hook("Stop"); }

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
  bool logged(const std::string& line) const {
    return wait_until([&] { return trace_log().find(line) != std::string::npos; }, kPushLimit);
  }

  fake_http::Server relay_;
  std::int64_t pane_pid_ = 0, index_ = 0;
  std::string window_id_, pane_id_, server_;
  std::unique_ptr<fake_claude::AgentTranscript> transcript_;
};

TEST_F(TurnsAcrossRestarts, ATurnInFlightWhenTheDesktopRestartsGetsItsEnd) {
  phone_follows_the_tab(pair_with(kPhoneRouting));
  auto desktop = start();
  // No call from the phone: the registration it left is followed at once.
  ASSERT_TRUE(logged("[tivra-la] turn watcher started")) << trace_log();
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

// The computer restarts in the middle of a turn: the agent of that turn is
// gone with its tmux server. The desktop that starts after it, beside a
// new server whose tab has the same index, ends the turn the phone was
// shown as thinking.
TEST_F(TurnsAcrossRestarts, ATurnCutShortByARebootGetsItsEnd) {
  phone_follows_the_tab(pair_with(kPhoneRouting));
  auto desktop = start();
  ASSERT_TRUE(logged("[tivra-la] turn watcher started")) << trace_log();
  user_prompts("rebuild the search index");
  transcript_->tool_request("toolu_01", "Bash", {{"command", "make index"}});
  ASSERT_TRUE(pushed(1)) << trace_log();

  // The reboot: the desktop, the tmux server and the agent all end.
  desktop->kill();
  stop_tmux_server();
  start_tmux_server();
  desktop = start();
  ASSERT_TRUE(pushed(2)) << trace_log();
  EXPECT_EQ(phases(), (std::vector<std::string>{"update/thinking", "end/finished"}));
  const auto sent = pushes();
  EXPECT_EQ(sent[1]["content_state"]["startedAt"], sent[0]["content_state"]["startedAt"]) << "the turn it was shown";
  EXPECT_NE(trace_log().find("ended with its pane (no longer in tmux)"), std::string::npos) << trace_log();
  desktop->kill();
}

// The watcher starts at launch only for the phone paired now: another
// phone's registration (one unpaired, or paired before the current one)
// starts nothing and is dropped.
TEST_F(TurnsAcrossRestarts, AnotherPhonesRegistrationStartsNoWatcher) {
  const struct {
    const char* what;
    std::optional<std::string> paired;
  } cases[] = {{"a phone paired before the current one", kPhoneRouting}, {"no phone paired", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)pair_with(c.paired);
    const std::string earlier = tivra_base::sha256_hex("an-earlier-phone");
    registered(Json{{earlier, {{"activity_update_token", "tok-earlier"}}}});
    fs::remove(trace());
    auto desktop = start();
    ASSERT_TRUE(logged("[tivra-la] the paired phone has no live activity registered")) << trace_log();
    EXPECT_NE(trace_log().find("dropped the live-activity registration of pair " + earlier.substr(0, 8)),
              std::string::npos)
        << trace_log();
    EXPECT_EQ(trace_log().find("turn watcher started"), std::string::npos) << trace_log();
    const Json left = Json::parse(read_text(token_file()), nullptr, false);
    EXPECT_TRUE(left.is_object() && left["activities"].empty()) << read_text(token_file());
    desktop->kill();
  }
  EXPECT_TRUE(pushes().empty());
}

}  // namespace
