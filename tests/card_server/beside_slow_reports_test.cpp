// The desktop program with a paired phone that has sixteen slow reports in
// flight (each runs the fake agent, which waits for a latch file): while
// every report still holds its thread, the hook's whole road through the
// card server (health, posting a card, the pending list, the phone's
// answer through the relay, the claim) is answered. Only then is the
// latch opened, and every report answers from the agent, not from its
// deadline.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "desktop_process.hpp"
#include "fake_claude/fake_claude.hpp"
#include "keystore/keystore.hpp"
#include "phone_sim.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "raw_client.hpp"
#include "test_relay.hpp"
#include "tivra_base/json.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = tivra_base::Json;
using P = protocol::SealedPayload;
using test_relay::TestRelay;

constexpr int kSlowReportCount = 16;
// Generous: a loaded machine starts processes slowly. Nothing here is a
// measure of speed; a card server that waits behind the reports would
// answer only after their deadlines, and the checks below tell so.
constexpr auto kSlowReportWait = std::chrono::seconds(60);
constexpr int kSlowReportReceiveMs = 60'000;

std::string card_body(const std::string& gate_key) {
  return Json{{"source", "hook"},
              {"blocking", true},
              {"gate_key", gate_key},
              {"window", {{"tmux_session", "mobile"}, {"window_id", "@3"}, {"window_index", 3}}},
              {"tool", "Bash"},
              {"command", "rm -rf ./build"},
              {"risk_class", "destructive"},
              {"headline", "Delete the build folder"},
              {"work_context", "Claude wants to remove the build folder so it can rebuild it."},
              {"why_gated", "It deletes files."},
              {"the_other_side", "The next build makes it again."},
              {"options", Json::array({{{"number", 1}, {"label", "Yes"}, {"role", "approve"}},
                                       {{"number", 2}, {"label", "No"}, {"role", "deny"}}})}}
      .dump();
}

// One request to the card server; status and parsed body.
std::pair<int, Json> card_server_request(std::uint16_t port, const std::string& method, const std::string& target,
                                         const std::string& body = "") {
  std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!body.empty())
    bytes += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n" + body;
  test_net::RawConn conn(port, kSlowReportReceiveMs);
  if (!conn.connected() || !conn.send(bytes)) return {0, Json()};
  const std::string reply = conn.read_all();
  return {test_net::status_of(reply), Json::parse(test_net::body_of(reply), nullptr, false)};
}

class CardServerBesideSlowReports : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("slow-reports");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
    latch_ = root_ / "latch";
    port_ = static_cast<std::uint16_t>(startup_test::free_port());

    // The desktop's identity and its paired phone, written where the
    // program reads them.
    const char* old_home = std::getenv("HOME");
    if (old_home) saved_home_ = old_home;
    ::setenv("HOME", home_.c_str(), 1);
    auto identity = keystore::load_or_create_keypair();
    ASSERT_TRUE(identity) << identity.error().message();
    desktop_box_ = identity->public_b64;
    desktop_routing_ = identity->ed25519_public_b64;
    ASSERT_TRUE(keystore::save_peer({phone_.box_public_b64(), phone_.routing_key_b64()}));
  }

  void TearDown() override {
    // The fake agents leave as soon as the latch is there.
    std::ofstream(latch_).put('\n');
    if (desktop_) desktop_->kill();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    else ::unsetenv("HOME");
    temp_dir_.reset();
  }

  void start_desktop() {
    // The agent's answer to each report waits for the latch. The program
    // inherits the scenario and the agent's log from this process.
    agent_.emplace(root_, Json{{"rules", Json::array({{{"contains", "say OK"},
                                                       {"wait_for_file", latch_.string()},
                                                       {"stdout", "OK"}}})}});
    desktop_.emplace(*temp_dir_, root_.string(),
                     startup_test::EnvChanges{{"HOME", home_.string()},
                                              {"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt},
                                              {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
                                              {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                              {"ANTHROPIC_API_KEY", std::nullopt},
                                              {"TIVRA_EXTRA_BIN_DIRS", fake_claude::bin_dir().string()},
                                              {"TIVRA_RELAY_URL", relay_.ws_url()},
                                              {"TIVRA_KELN_ASK_PORT", std::to_string(port_)},
                                              {"TIVRA_PERSIST_LOG", (root_ / "persist.log").string()},
                                              {"TIVRA_TMUX_SOCKET", (root_ / "tmux.sock").string()},
                                              {"TIVRA_SESSION_RECONCILER_DISABLED", "1"},
                                              {"TIVRA_HEADLESS_SETUP_DISABLED", "1"}});
  }

  // Agent runs in print mode so far (each report's runs, one per model).
  int print_runs() const { return agent_ ? static_cast<int>(agent_->print_runs().size()) : 0; }

  void send(const std::string& id, const std::string& method, Json params) {
    auto sealed = phone_.seal_for(desktop_box_, P{P::RpcRequest{id, method, std::move(params)}}.to_json());
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_TRUE(phone_.send(protocol::Envelope::create(desktop_routing_, sealed->nonce_b64, sealed->ciphertext_b64)
                                .to_json()));
  }

  // The next rpc-response (acknowledging what the desktop sends reliably).
  std::optional<P::RpcResponse> next_response() {
    const auto deadline = std::chrono::steady_clock::now() + kSlowReportWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = phone_.next_frame(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!frame) return std::nullopt;
      Json j = Json::parse(*frame, nullptr, false);
      if (!j.is_object() || j.value("type", "") != "envelope") continue;
      if (j.contains("mid")) {
        const Json ack{{"type", "relay-ack"}, {"to", desktop_routing_}, {"mid", j["mid"]}, {"hop", "peer"}};
        (void)phone_.send(ack.dump());
      }
      auto plain = phone_.open_from(desktop_box_, j.value("nonce_b64", ""), j.value("ciphertext_b64", ""));
      if (!plain) continue;
      auto payload = protocol::read_sealed_payload(*plain);
      if (payload && std::holds_alternative<P::RpcResponse>(payload->kind))
        return std::get<P::RpcResponse>(payload->kind);
    }
    return std::nullopt;
  }

  // The response to `id`; responses to the slow reports that come first
  // are counted.
  std::optional<P::RpcResponse> response_to(const std::string& id) {
    while (auto r = next_response()) {
      if (r->request_id == id) return r;
      if (r->request_id.starts_with("credits-")) early_reports_.insert(r->request_id);
    }
    return std::nullopt;
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, home_, latch_;
  std::optional<std::string> saved_home_;
  std::uint16_t port_ = 0;
  TestRelay relay_;
  phone_sim::PhoneSim phone_;
  std::string desktop_box_, desktop_routing_;
  std::optional<fake_claude::Scenario> agent_;
  std::optional<startup_test::DesktopProcess> desktop_;
  std::set<std::string> early_reports_;
};

TEST_F(CardServerBesideSlowReports, TheHooksRoadIsAnsweredWhileEveryReportHoldsItsThread) {
  start_desktop();
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay_.is_registered(desktop_routing_); }, kSlowReportWait))
      << desktop_->output();
  ASSERT_TRUE(TestRelay::wait_for([&] { return card_server_request(port_, "GET", "/health").first == 200; },
                                  kSlowReportWait))
      << desktop_->output();
  ASSERT_TRUE(phone_.connect(relay_.ws_url(), kSlowReportWait));

  for (int i = 0; i < kSlowReportCount; ++i)
    send("credits-" + std::to_string(i), "metrics.claudeCredits", Json::object());
  // Every report is running its first agent run at once: none waits for
  // another one's thread.
  ASSERT_TRUE(TestRelay::wait_for([&] { return print_runs() >= kSlowReportCount; }, kSlowReportWait))
      << print_runs() << " of " << kSlowReportCount << " reports started\n"
      << desktop_->output();

  // The hook's health check and its card.
  auto health = card_server_request(port_, "GET", "/health");
  EXPECT_EQ(health.first, 200);
  EXPECT_EQ(health.second, (Json{{"ok", true}, {"brain", "keln-ask-store"}}));
  auto posted = card_server_request(port_, "POST", "/ask", card_body("gate-busy"));
  ASSERT_EQ(posted.first, 200) << posted.second.dump();
  const std::string ask_id = posted.second.value("ask_id", "");
  auto listed = card_server_request(port_, "GET", "/asks/pending");
  ASSERT_EQ(listed.first, 200);
  ASSERT_EQ(listed.second["asks"].size(), 1u);

  // The phone reads the card and approves it, through the relay.
  send("pending", "asks.pending", Json::object());
  auto pending = response_to("pending");
  ASSERT_TRUE(pending && pending->result) << (pending && pending->error ? *pending->error : "no answer");
  ASSERT_EQ((*pending->result)["asks"].size(), 1u);
  const Json card = (*pending->result)["asks"][0];
  send("approve", "ask.action", Json{{"window", 3}, {"prompt_id", card["prompt_id"]}, {"action", "accept"}});
  auto approved = response_to("approve");
  ASSERT_TRUE(approved && approved->result) << (approved && approved->error ? *approved->error : "no answer");
  EXPECT_EQ((*approved->result)["ask_id"], ask_id);

  // The hook, run again, finds the approval.
  auto claim = card_server_request(port_, "POST", "/ask/claim-approval", R"({"gate_key":"gate-busy"})");
  EXPECT_EQ(claim.first, 200);
  EXPECT_EQ(claim.second, (Json{{"ok", true}, {"verdict", "approved"}, {"ask_id", ask_id}}));
  EXPECT_TRUE(early_reports_.empty()) << early_reports_.size() << " reports answered before the card server did";

  // Now the agent answers, and every report with it.
  std::ofstream(latch_).put('\n');
  std::set<std::string> answered = early_reports_;
  while (answered.size() < static_cast<std::size_t>(kSlowReportCount)) {
    auto r = next_response();
    ASSERT_TRUE(r) << answered.size() << " of " << kSlowReportCount << " reports answered";
    ASSERT_TRUE(r->result) << r->request_id << ": " << r->error.value_or("");
    EXPECT_EQ((*r->result)["models"]["sonnet"]["state"], "ok") << r->result->dump();
    answered.insert(r->request_id);
  }
}

}  // namespace
