// End to end: the agent runs the desktop starts for the phone (a
// background task and a chat) end with it, whether it is stopped the way
// `kill` stops it (SIGTERM, which takes Quit's path) or killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_process.hpp"
#include "phone_sim.hpp"
#include "test_relay.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using startup_test::read_text;
using test_relay::TestRelay;
using RunsJson = nlohmann::json;

constexpr auto kRunsLimit = std::chrono::seconds(60);
// Long after the grace and the lifeline's own: a run still there by then
// was left behind.
constexpr auto kGoneLimit = std::chrono::seconds(30);

// True while the process exists and is not a zombie waiting for its reaper.
bool runs_process_lives(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

class AgentRunsEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("runs-end");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
  }
  void TearDown() override {
    // Whatever a failed case left running is ended here, by its pid.
    for (pid_t pid : agent_pids())
      if (runs_process_lives(pid)) ::kill(pid, SIGKILL);
    tivra_base::ProcessSpec stop;
    stop.argv = {"tmux", "-S", (root_ / "tmux.sock").string(), "kill-server"};
    stop.deadline = std::chrono::seconds(4);
    (void)tivra_base::run_process(stop);
    temp_dir_.reset();
  }

  fs::path pid_file() const { return root_ / "agent-pids"; }
  std::string trace() const { return read_text(home_ / "Library/Logs/tivra-trace.log"); }
  fs::path keys() const { return home_ / "Library/Application Support/Tivra"; }

  // The agent's runs and the grandchildren they started, as they wrote
  // themselves down.
  std::vector<pid_t> agent_pids() const {
    std::vector<pid_t> pids;
    std::istringstream lines(read_text(pid_file()));
    for (std::string line; std::getline(lines, line);) {
      pid_t pid = 0;
      const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
      if (ec == std::errc{} && end == line.data() + line.size() && pid > 0) pids.push_back(pid);
    }
    return pids;
  }

  std::unique_ptr<startup_test::DesktopProcess> start() const {
    // Every print-mode run whose prompt says "hang" writes its pid, starts
    // a grandchild in its group and works for ten minutes.
    RunsJson scenario = {{"rules",
                          {{{"contains", "hang"},
                            {"pid_file", pid_file().string()},
                            {"grandchild_hold_ms", 600000},
                            {"sleep_ms", 600000},
                            {"stdout", "too late"}}}},
                         {"default", {{"stdout", "ok"}}}};
    startup_test::EnvChanges env = {{"HOME", home_.string()},
                                    {"PATH", std::string(TIVRA_FAKE_CLAUDE_DIR) + ":/usr/local/bin:/usr/bin:/bin"},
                                    {"FAKE_CLAUDE_SCENARIO_JSON", scenario.dump()},
                                    {"FAKE_CLAUDE_STATE_DIR", (root_ / "claude-state").string()},
                                    {"TIVRA_BRIDGE_DISABLE", "1"},
                                    {"TIVRA_RELAY_URL", relay_.ws_url()},
                                    {"TIVRA_KELN_ASK_PORT", std::to_string(startup_test::free_port())},
                                    {"TIVRA_PERSIST_LOG", (root_ / "persist.log").string()},
                                    {"TIVRA_TMUX_SOCKET", (root_ / "tmux.sock").string()},
                                    {"TIVRA_SESSION_RECONCILER_DISABLED", "1"},
                                    {"TIVRA_HEADLESS_SETUP_DISABLED", "1"},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
                                    {"XDG_CONFIG_HOME", (home_ / ".config").string()}};
    fs::create_directories(root_ / "claude-state");
    auto p = std::make_unique<startup_test::DesktopProcess>(*temp_dir_, root_.string(), env);
    EXPECT_TRUE(p->started());
    return p;
  }

  // Pairs the phone with the running desktop and sends it a background
  // task and a chat that both hang; returns once both runs (and their
  // grandchildren) have written their pids.
  void start_hanging_runs(phone_sim::PhoneSim& phone) {
    std::string box, routing;
    ASSERT_TRUE(TestRelay::wait_for(
        [&] {
          RunsJson j = RunsJson::parse(read_text(keys() / "tivra-desktop-keypair.json"), nullptr, false);
          if (!j.is_object()) return false;
          box = j.value("public_b64", "");
          routing = j.value("ed25519_public_b64", "");
          return relay_.is_registered(routing);
        },
        kRunsLimit))
        << trace();
    ASSERT_TRUE(phone.connect(relay_.ws_url()));
    RunsJson peer = {{"peer_pubkey_b64", phone.box_public_b64()}, {"peer_routing_pubkey_b64", phone.routing_key_b64()}};
    ASSERT_TRUE(tivra_base::atomic_write_file(keys() / "tivra-desktop-peer.json", peer.dump(), 0600));
    auto send_sealed = [&](const RunsJson& payload) {
      auto sealed = phone.seal_for(box, payload.dump());
      ASSERT_TRUE(sealed) << sealed.error();
      RunsJson envelope = {{"type", "envelope"},
                           {"to", routing},
                           {"nonce_b64", sealed->nonce_b64},
                           {"ciphertext_b64", sealed->ciphertext_b64}};
      ASSERT_TRUE(phone.send(envelope.dump()));
    };
    send_sealed({{"type", "rpc-request"},
                 {"request_id", "task-1"},
                 {"method", "autonomous.start"},
                 {"params", {{"prompt", "hang in the background"}}}});
    send_sealed({{"type", "chat-request"}, {"text", "hang in the chat"}});
    ASSERT_TRUE(TestRelay::wait_for([&] { return agent_pids().size() >= 4; }, kRunsLimit))
        << "the runs did not start\n"
        << trace();
  }

  bool no_agent_left() const {
    for (pid_t pid : agent_pids())
      if (runs_process_lives(pid)) return false;
    return true;
  }

  TestRelay relay_;
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, home_;
};

TEST_F(AgentRunsEnd, SigtermEndsTheRunsAndRecordsTheTaskAsStopped) {
  auto desktop = start();
  phone_sim::PhoneSim phone;
  start_hanging_runs(phone);
  if (HasFatalFailure()) return;
  for (pid_t pid : agent_pids()) EXPECT_TRUE(runs_process_lives(pid)) << pid;

  desktop->signal(SIGTERM);
  ASSERT_TRUE(TestRelay::wait_for([&] { return !desktop->alive(); }, kGoneLimit)) << trace();
  EXPECT_EQ(desktop->exit_code(), 0);
  EXPECT_TRUE(TestRelay::wait_for([&] { return no_agent_left(); }, kGoneLimit)) << "an agent run outlived the desktop";
  const std::string log = trace();
  EXPECT_NE(log.find("stopped: Tivra quit before it finished"), std::string::npos) << log;
  EXPECT_NE(log.find("[tivra] quitting: ended "), std::string::npos) << log;
}

TEST_F(AgentRunsEnd, SigkillLeavesTheLifelineToEndTheRuns) {
  auto desktop = start();
  phone_sim::PhoneSim phone;
  start_hanging_runs(phone);
  if (HasFatalFailure()) return;

  desktop->kill();
  EXPECT_TRUE(TestRelay::wait_for([&] { return no_agent_left(); }, kGoneLimit)) << "an agent run outlived the desktop";
  EXPECT_TRUE(TestRelay::wait_for(
      [&] { return trace().find("[tivra-guard] the program that started them has ended") != std::string::npos; },
      kGoneLimit))
      << trace();
}

}  // namespace
