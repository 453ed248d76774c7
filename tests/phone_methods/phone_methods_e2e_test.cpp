// A paired phone calls the desktop's service methods through the test
// relay and the real request worker: unknown names, the task start
// checks, the kill switch, the debug line, device tokens forwarded to a
// fake relay service, terminal text exported to a fake Docs API with a
// token refresh on a fake Google token endpoint, the agent's transcripts
// and card votes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sodium.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <optional>
#include <sstream>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app_state/app_state.hpp"
#include "app_state/pair_commands.hpp"
#include "app_state/push_target.hpp"
#include "app_state/start_relay.hpp"
#include "connectors/secrets.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fake_http/server.hpp"
#include "gate_provision/provision.hpp"
#include "pair_store/database.hpp"
#include "phone_sim.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "connectors/keychain.hpp"
#include "rpc_engine/arms/service_arms.hpp"
#include "rpc_engine/autonomous/autonomous.hpp"
#include "rpc_engine/live_activity/registry.hpp"
#include "rpc_engine/live_activity/watcher.hpp"
#include "tivra_base/process.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "setup_status/setup_status.hpp"
#include "test_relay.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_base/utf8.hpp"
#include "fake_claude/agent_transcript.hpp"
#include "hook_harness.hpp"
#include "tivra_test/temp_dir.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = tivra_base::Json;
using P = protocol::SealedPayload;

constexpr auto kWait = std::chrono::seconds(30);

// Distinctive fakes: none of them may ever show up in a log or a reply.
const std::string kOldAccess = "ya29.OLD-ACCESS-5e1f0c";
const std::string kFreshAccess = "ya29.FRESH-ACCESS-7f3a9d";
const std::string kRefresh = "1//REFRESH-SECRET-9c1e44";
const std::string kIdentityJwt = "eyJ.IDENTITY-JWT-b7d2.sig";

std::string form_value(const std::string& url, const std::string& key) {
  auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  std::string raw = url.substr(at + key.size() + 1, url.find('&', at) - at - key.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

struct Phone {
  phone_sim::PhoneSim sim;
  std::string desktop_box;
  std::string desktop_routing;
  std::mutex mutex;  // one reader of the phone's frames at a time

  void send_payload(const P& p) {
    auto sealed = sim.seal_for(desktop_box, p.to_json());
    ASSERT_TRUE(sealed) << sealed.error();
    auto e = protocol::Envelope::create(desktop_routing, sealed->nonce_b64, sealed->ciphertext_b64);
    ASSERT_TRUE(sim.send(e.to_json()));
  }

  std::optional<P> next_payload() {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto frame = sim.next_frame(left);
      if (!frame) return std::nullopt;
      Json j = Json::parse(*frame, nullptr, false);
      if (j.value("type", "") != "envelope") continue;
      if (j.contains("mid"))
        (void)sim.send(Json{{"type", "relay-ack"}, {"to", desktop_routing}, {"mid", j["mid"]}, {"hop", "peer"}}.dump());
      auto plain = sim.open_from(desktop_box, j["nonce_b64"].get<std::string>(), j["ciphertext_b64"].get<std::string>());
      if (!plain) return std::nullopt;
      auto payload = protocol::read_sealed_payload(*plain);
      if (!payload) return std::nullopt;
      return *payload;
    }
    return std::nullopt;
  }
};

// A task store of the companion's shape: three active tasks at most.
struct Tasks {
  std::mutex mutex;
  int active = 0;
  int next = 0;
  rpc_engine::arms::AutonomousHooks hooks() {
    rpc_engine::arms::AutonomousHooks h;
    h.mint_id = [this] {
      std::lock_guard lock(mutex);
      return "task-" + std::to_string(++next);
    };
    h.to_wire = [](const rpc_engine::arms::NewTask& t) {
      return Json{{"id", t.id}, {"label", t.label}, {"status", "queued"}, {"updated_at", t.updated_at}, {"summary", nullptr}};
    };
    h.try_insert_active = [this](const rpc_engine::arms::NewTask&) {
      std::lock_guard lock(mutex);
      if (active >= 3) return false;
      ++active;
      return true;
    };
    h.spawn_runner = [](const std::string&, const std::string&) {};
    h.default_label = [](const std::string&) { return std::string("Autonomous task"); };
    return h;
  }
};

class PhoneMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("methods");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    // What the desktop keeps in the temporary folder (a title run's
    // scratch folder) stays in the test's own.
    fs::create_directories(home_ / "tmp");
    tmpdir_.emplace("TMPDIR", (home_ / "tmp").string());
    ::setenv("TIVRA_RELAY_URL", relay_.ws_url().c_str(), 1);
    ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
    ::setenv("TIVRA_CONV_TOKEN", "methods-upload-token", 1);
    ::setenv("TIVRA_RIDE1_CONFIG_DIR", (home_ / "gated").c_str(), 1);
    ::setenv("TIVRA_CLAUDE_PROJECTS_DIR", (home_ / "projects").c_str(), 1);
    ::setenv("TIVRA_RELAY_BASE", (fake_.base_url() + "//").c_str(), 1);
    ::setenv("TIVRA_GOOGLE_TOKEN_BASE_URL", fake_.base_url().c_str(), 1);
    // A deployment provides its own OAuth client; without one a refresh is refused.
    ::setenv("TIVRA_GOOGLE_CLIENT_ID", "tivra-test-client.apps.googleusercontent.com", 1);
    ::setenv("TIVRA_DOCS_API_BASE", ("  " + fake_.base_url() + "/v1/documents ").c_str(), 1);

    auto built = app_state::AppState::build();
    ASSERT_TRUE(built) << built.error();
    state_ = *built;

    auto handlers = rpc_engine::desktop_handlers();
    handlers.set(rpc_engine::Route::Autonomous, rpc_engine::arms::autonomous_arm(tasks_.hooks()));
    if (customise_) customise_(handlers);
    options_.services = std::make_shared<const app_state::RequestServices>(
        rpc_engine::request_services_over(std::move(handlers)));
    options_.resend_period = std::chrono::hours(1);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    ASSERT_TRUE(app_state::start_relay_for(state_, io_.get_executor(), options_));
    ASSERT_TRUE(test_relay::TestRelay::wait_for(
        [&] { return relay_.is_registered(state_->keypair.ed25519_public_b64); }, kWait));

    pair_a_phone(phone_);
  }

  // A new phone scans the QR code the desktop shows now and is paired.
  void pair_a_phone(std::unique_ptr<Phone>& phone) {
    phone = std::make_unique<Phone>();
    phone->desktop_box = state_->keypair.public_b64;
    phone->desktop_routing = state_->keypair.ed25519_public_b64;
    ASSERT_TRUE(phone->sim.connect(relay_.ws_url(), kWait));
    auto payload = app_state::make_pair_payload(*state_);
    ASSERT_TRUE(payload);
    P init{P::PairInit{phone->desktop_box, phone->sim.box_public_b64(), "", form_value(payload->url, "nonce")}};
    protocol::Envelope e;
    e.to = phone->desktop_routing;
    e.ciphertext_b64 = tivra_base::base64_encode(init.to_json());
    e.unsealed = true;
    ASSERT_TRUE(phone->sim.send(e.to_json()));
    auto ack = phone->next_payload();
    ASSERT_TRUE(ack && std::holds_alternative<P::PairAck>(ack->kind));
  }

  void TearDown() override {
    (void)state_->relay_handle.take();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    state_.reset();
    tmpdir_.reset();
    temp_dir_.reset();
  }

  // One request and its response: the result, or the error text.
  P::RpcResponse call(const std::string& method, Json params) {
    const std::string id = "r-" + std::to_string(++request_no_);
    phone_->send_payload(P{P::RpcRequest{id, method, std::move(params)}});
    auto reply = phone_->next_payload();
    EXPECT_TRUE(reply) << method;
    if (!reply) return {};
    auto r = std::get<P::RpcResponse>(reply->kind);
    EXPECT_EQ(r.request_id, id);
    return r;
  }

  std::string pair_id() const {
    return pair_store::pair_id_for(phone_->sim.routing_key_b64(), state_->keypair.ed25519_public_b64);
  }

  void store_secret(const std::string& name, const std::string& kind, const std::string& value) {
    auto stored = connectors::secrets::store(*state_->pair_store, state_->keypair, phone_->sim.routing_key_b64(),
                                             state_->keypair.ed25519_public_b64, name, value, kind);
    ASSERT_TRUE(stored) << stored.error().message();
  }

  test_relay::TestRelay relay_;
  fake_http::Server fake_;
  std::optional<tivra_test::TempDir> temp_dir_;
  std::optional<fake_claude::ScopedEnv> tmpdir_;
  fs::path home_;
  std::shared_ptr<app_state::AppState> state_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  app_state::RelayStartOptions options_;
  std::unique_ptr<Phone> phone_;
  Tasks tasks_;
  int request_no_ = 0;
  // A test's own handlers, installed over the defaults in SetUp.
  std::function<void(rpc_engine::Handlers&)> customise_;
};

TEST_F(PhoneMethods, UnknownPrefixOnlyAndEmptyMethodsAnswerAsMissing) {
  const char* missing[] = {"",          "tmux.Capture", " tmux.capture", "tmux.capture ", "ai.summarise",
                           "ai.",       "metricsx",     "controls",      "control.",      "control.killswitch",
                           "no.such",   "setup.statuz", "metrics.",      "voice.",        "liveActivity.tok"};
  testing::internal::CaptureStderr();
  for (const char* method : missing) {
    auto r = call(method, Json::object());
    EXPECT_FALSE(r.result) << '"' << method << '"';
    EXPECT_EQ(r.error, std::string("E_RPC_METHOD_NOT_SUPPORTED:") + method);
  }
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("error:"), std::string::npos) << "unknown methods are not logged as errors\n" << log;
  // A known control that this install does not offer is a successful reply.
  auto offered = call("control.killAutonomous", nullptr);
  ASSERT_TRUE(offered.result);
  EXPECT_EQ(offered.result->dump(),
            R"({"ok":false,"available":false,"method":"control.killAutonomous","reason":"This control is not available on this Tivra install."})");
}

// A method name is the phone's text: in the log it stays inside its own
// line, escaped, and can never pass for a line of the desktop's.
TEST_F(PhoneMethods, ForgedLinesInAMethodNameStayInOneEscapedLogLine) {
  const std::string forged = "x\n[tivra-relay] pair-init: forged line\r";
  testing::internal::CaptureStderr();
  auto r = call(forged, Json::object());
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error, "E_RPC_METHOD_NOT_SUPPORTED:" + forged);
  EXPECT_EQ(log.find("\n[tivra-relay] pair-init"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_NE(log.find(" x\\n[tivra-relay] pair-init: forged line\\r -> err\n"), std::string::npos) << log;
}

TEST_F(PhoneMethods, AutonomousStartChecksWithThePhonesTexts) {
  testing::internal::CaptureStderr();
  auto blank = call("autonomous.start", {{"prompt", "   "}});
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(blank.error, "prompt required");
  EXPECT_NE(log.find("[tivra-relay] rpc autonomous.start error: prompt required"), std::string::npos) << log;
  EXPECT_EQ(call("autonomous.start", {{"prompt", std::string(32769, 'x')}}).error,
            "prompt too long (32769 bytes, max 32768)");
  for (int i = 0; i < 3; ++i) {
    auto r = call("autonomous.start", {{"prompt", i == 0 ? std::string(32768, 'x') : "do it"}});
    ASSERT_TRUE(r.result) << r.error.value_or("");
    EXPECT_EQ((*r.result)["status"], "queued");
  }
  EXPECT_EQ(call("autonomous.start", {{"prompt", "one more"}}).error,
            "too many tasks already running (max 3); wait for one to finish");
}

// Setup as the phone sees it: the status record with its phase, blocker and
// trimmed, cut details; every rerun request is taken and reaches the rerun
// trigger (which serialises the runs themselves).
TEST_F(PhoneMethods, SetupStatusAndRerunOverTheRelay) {
  setup_status::testing::reset();
  setup_status::set_session_probe([] { return false; });
  setup_status::begin_setup();
  setup_status::record_report(onboarding::OnboardingReport{
      {{"claude", onboarding::StepOutcome::reused("adopted existing claude at /c")},
       {"tmux", onboarding::StepOutcome::failed("error sending request: connection refused")},
       {"gate-config", onboarding::StepOutcome::failed("  " + std::string(200, 'g') + "  ")}},
      false});
  auto status = call("setup.status", Json::object());
  ASSERT_TRUE(status.result) << status.error.value_or("");
  EXPECT_EQ(status.result->dump(),
            R"({"ready":false,"phase":"installing","steps":[)"
            R"({"id":"claude","label":"Claude Code","state":"reused","detail":"adopted existing claude at /c"},)"
            R"({"id":"python","label":"Python","state":"installing","detail":""},)"
            R"({"id":"tmux","label":"Terminal engine","state":"failed","detail":"error sending request: connection refused"},)"
            R"({"id":"memory","label":"Memory","state":"installing","detail":""},)"
            R"({"id":"gate","label":"Tivra gate","state":"failed","detail":")" + std::string(160, 'g') +
                R"("}],"session_ready":false,"blocker":{"message":"Tivra can't reach the internet to finish setup. Reconnect and tap Fix.","action":"offline"}})");

  std::atomic<int> triggered{0};
  setup_status::install_rerun_trigger([&triggered] { ++triggered; });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call("setup.rerun", Json::object()).result->dump(), R"({"ok":true})");
  EXPECT_EQ(triggered.load(), 5);
  setup_status::testing::reset();
}

TEST_F(PhoneMethods, KillSwitchAndDebugLog) {
  const fs::path marker = home_ / "ks" / "kill_switch";
  ::setenv("TIVRA_MASTER_KILL_SWITCH_PATH", marker.c_str(), 1);
  ::setenv("TIVRA_KILL_SWITCH_WATCHER_FORCE", "1", 1);
  auto status = call("control.killSwitch", {{"action", "status"}});
  ASSERT_TRUE(status.result);
  EXPECT_EQ(status.result->dump(), R"({"ok":true,"available":true,"kill_switch":"master","tripped":false,"action":"status"})");
  auto trip = call("control.killSwitch", {{"action", "trip"}});
  ASSERT_TRUE(trip.result);
  EXPECT_EQ((*trip.result)["tripped"], true);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(call("control.killSwitch", {{"action", "reset"}}).error,
            "the master kill switch cannot be reset from the phone; clear it on the " TIVRA_COMPUTER);
  EXPECT_TRUE(fs::exists(marker));

  ::setenv("TIVRA_KILL_SWITCH_WATCHER_FORCE", "0", 1);
  auto off = call("control.killSwitch", {{"action", "reset"}});
  ASSERT_TRUE(off.result);
  EXPECT_EQ((*off.result)["available"], false);
  EXPECT_EQ((*off.result)["method"], "control.killSwitch");
  ::unsetenv("TIVRA_KILL_SWITCH_WATCHER_FORCE");
  ::unsetenv("TIVRA_MASTER_KILL_SWITCH_PATH");

  testing::internal::CaptureStderr();
  auto logged = call("debug.log", {{"m", "x"}});
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(logged.result);
  EXPECT_EQ(logged.result->dump(), R"({"ok":true})");
  EXPECT_NE(log.find("[tivra-rpc] debug.log from phone: {\"m\":\"x\"}\n"), std::string::npos) << log;
}

TEST_F(PhoneMethods, DeviceRegisterWritesLocallyAndForwardsToTheRelay) {
  fake_.script("POST", "/users/me/device-token", {{204, ""}, {403, "nope: bad jwt"}});
  const fs::path tokens = home_ / "Library/Application Support/com.tivra.desktop/device_tokens.txt";
  const std::string long_token(2500, 'd');

  testing::internal::CaptureStderr();
  auto first = call("device.register", {{"device_token", long_token}, {"identity_token", kIdentityJwt}, {"environment", "sandbox"}});
  auto second = call("device.register", {{"device_token", "abc"}, {"identity_token", kIdentityJwt}});
  auto third = call("device.register", {{"device_token", "abc"}, {"identity_token", ""}});
  auto refused = call("device.register", {{"device_token", ""}});
  auto log = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first.result);
  EXPECT_EQ(first.result->dump(), R"({"ok":true,"registered":true,"forwarded_to_relay":true})");
  ASSERT_TRUE(second.result);
  EXPECT_EQ(second.result->dump(), R"({"ok":true,"registered":true,"forwarded_to_relay":false})");
  ASSERT_TRUE(third.result);
  EXPECT_EQ((*third.result)["forwarded_to_relay"], false);
  EXPECT_EQ(refused.error, "device_token required");

  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u) << "no request without an identity token";
  EXPECT_EQ(requests[0].target, "/users/me/device-token");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + kIdentityJwt);
  EXPECT_EQ(requests[0].body, Json({{"device_token", long_token}, {"environment", "sandbox"}}).dump());
  EXPECT_EQ(requests[1].body, R"({"device_token":"abc"})");

  auto written = tivra_base::read_file(tokens);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, std::string(2000, 'd') + "\nabc\nabc\n");

  const std::string pair8 = pair_id().substr(0, 8);
  EXPECT_NE(log.find("[tivra-rpc] device.register: token forwarded to relay user_device_tokens (pair " + pair8 + ")"),
            std::string::npos) << log;
  EXPECT_NE(log.find("NOT forwarded to relay (push will not work): relay status 403 Forbidden: nope: bad jwt (pair " +
                     pair8 + ")"),
            std::string::npos) << log;
  EXPECT_NE(log.find("no identity_token in params"), std::string::npos) << log;
  EXPECT_EQ(log.find(kIdentityJwt), std::string::npos) << "the identity token never reaches the log";
}

TEST_F(PhoneMethods, ARelayReplyEchoingTheRequestPutsNoSecretInTheLog) {
  // A relay that refuses and quotes the request's authorization header.
  fake_.set_handler([](const fake_http::Request& r) {
    auto it = r.headers.find("authorization");
    const std::string echoed = it == r.headers.end() ? std::string("none") : it->second;
    return fake_http::Response{400, "bad request; got Authorization: " + echoed, "text/plain"};
  });
  const std::string identity = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJwaG9uZS11c2VyIn0.c2lnbmF0dXJlLWJ5dGVz";
  testing::internal::CaptureStderr();
  auto r = call("device.register", {{"device_token", "abc"}, {"identity_token", identity}});
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.result);
  EXPECT_EQ((*r.result)["forwarded_to_relay"], false);
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_NE(log.find("NOT forwarded to relay (push will not work): relay status 400 Bad Request: bad request; got "
                     "Authorization: Bearer [redacted] (pair "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(identity), std::string::npos) << log;
  EXPECT_EQ(log.find("c2lnbmF0dXJlLWJ5dGVz"), std::string::npos) << log;
}

TEST_F(PhoneMethods, TerminalToDocRefreshesOnceForTwoExportsAndLeaksNoSecret) {
  const std::string pid = pair_id();
  ASSERT_TRUE(state_->pair_store->set_setting(pid, "google_accounts", R"(["me@example.com"])"));
  store_secret("google_oauth_access::me@example.com", "oauth-access", kOldAccess);
  store_secret("google_oauth_refresh::me@example.com", "oauth-refresh", kRefresh);
  // No expiry setting: the token is due.
  fake_http::Response fresh{200, Json{{"access_token", kFreshAccess}, {"expires_in", 3599}}.dump()};
  fresh.delay = 400ms;  // both exports are waiting while the refresh is in flight
  fake_.script("POST", "/token", {fresh});
  fake_.script("POST", "/v1/documents/doc-1:batchUpdate", {{200, "{}"}});
  fake_.script("POST", "/v1/documents", {{200, R"({"documentId":"doc-1","title":"t"})"}});

  testing::internal::CaptureStderr();
  phone_->send_payload(P{P::RpcRequest{"doc-a", "terminal.toDoc", Json{{"text", "  \u00e9\u00e9\u00e9 "}, {"title", " Mine "}}}});
  phone_->send_payload(P{P::RpcRequest{"doc-b", "terminal.toDoc", Json{{"text", "second"}}}});
  std::vector<P::RpcResponse> replies;
  for (int i = 0; i < 2; ++i) {
    auto reply = phone_->next_payload();
    ASSERT_TRUE(reply);
    replies.push_back(std::get<P::RpcResponse>(reply->kind));
  }
  auto log = testing::internal::GetCapturedStderr();

  for (auto& r : replies) {
    ASSERT_TRUE(r.result) << r.error.value_or("");
    EXPECT_EQ(r.result->dump(), R"({"ok":true,"doc_url":"https://docs.google.com/document/d/doc-1/edit","doc_id":"doc-1"})");
  }
  int token_requests = 0, creates = 0;
  for (auto& req : fake_.requests()) {
    if (req.target == "/token") {
      ++token_requests;
      EXPECT_NE(req.body.find("grant_type=refresh_token&refresh_token=1%2F%2FREFRESH-SECRET-9c1e44&client_id="),
                std::string::npos) << req.body;
      EXPECT_EQ(req.body.find("client_secret"), std::string::npos);
    } else {
      EXPECT_EQ(req.headers["authorization"], "Bearer " + kFreshAccess) << req.target;
      if (req.target == "/v1/documents") {
        ++creates;
        auto title = Json::parse(req.body)["title"].get<std::string>();
        EXPECT_TRUE(title == " Mine " || title.starts_with("Terminal Export ")) << title;
      } else {
        auto text = Json::parse(req.body)["requests"][0]["insertText"];
        EXPECT_EQ(text["location"]["index"], 1);
      }
    }
  }
  EXPECT_EQ(token_requests, 1) << "one refresh for the two exports";
  EXPECT_EQ(creates, 2);
  EXPECT_NE(log.find("created Google Doc doc-1 (6 chars)"), std::string::npos) << log;
  auto expiry = state_->pair_store->get_setting(pid, "google_access_expiry::me@example.com");
  ASSERT_TRUE(expiry && *expiry);
  for (const auto& secret : {kOldAccess, kFreshAccess, kRefresh}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    for (auto& r : replies) EXPECT_EQ(r.result->dump().find(secret), std::string::npos);
  }
  // The refresh token stays as stored.
  auto refresh = connectors::secrets::load(*state_->pair_store, state_->keypair, phone_->sim.routing_key_b64(),
                                           state_->keypair.ed25519_public_b64, "google_oauth_refresh::me@example.com");
  ASSERT_TRUE(refresh && *refresh);
  EXPECT_EQ(**refresh, kRefresh);
}

TEST_F(PhoneMethods, TerminalToDocFailuresAnswerOkFalseAndScrubTheRefreshToken) {
  EXPECT_EQ(call("terminal.toDoc", {{"text", " \n "}}).result->dump(), R"({"ok":false,"error":"No text to export"})");
  const std::string not_connected =
      R"({"ok":false,"error":"Connect Google in Tivra settings to export to Docs","needs_auth":true})";
  testing::internal::CaptureStderr();
  auto none = call("terminal.toDoc", {{"text", "x"}});
  auto quiet = testing::internal::GetCapturedStderr();
  EXPECT_EQ(none.result->dump(), not_connected);
  EXPECT_EQ(quiet.find("terminal.toDoc native"), std::string::npos) << "no account: nothing logged";

  const std::string pid = pair_id();
  ASSERT_TRUE(state_->pair_store->set_setting(pid, "google_accounts", R"(["me@example.com"])"));
  store_secret("google_oauth_access::me@example.com", "oauth-access", kOldAccess);
  store_secret("google_oauth_refresh::me@example.com", "oauth-refresh", kRefresh);
  ASSERT_TRUE(state_->pair_store->set_setting(pid, "google_access_expiry::me@example.com", "300"));
  fake_.script("POST", "/token", {{400, R"({"error":"invalid_grant","echo":")" + kRefresh + R"("})"}});

  testing::internal::CaptureStderr();
  auto rejected = call("terminal.toDoc", {{"text", "x"}});
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rejected.result->dump(), not_connected);
  EXPECT_NE(log.find("[tivra-rpc] terminal.toDoc native: google token unavailable: google refresh failed: token "
                     "exchange failed: refresh failed status 400: {\"error\":\"invalid_grant\",\"echo\":\"<redacted-code>\"}"),
            std::string::npos) << log;
  EXPECT_EQ(log.find(kRefresh), std::string::npos);

  // A fresh token (expiry far ahead) and a Docs API that refuses.
  ASSERT_TRUE(state_->pair_store->set_setting(pid, "google_access_expiry::me@example.com", "99999999999"));
  fake_.script("POST", "/v1/documents", {{403, R"({"error":"forbidden"})"}, {200, R"({"title":"no id"})"}});
  EXPECT_EQ(call("terminal.toDoc", {{"text", "x"}}).result->dump(),
            R"({"ok":false,"error":"Google Docs export failed: create status 403"})");
  EXPECT_EQ(call("terminal.toDoc", {{"text", "x"}}).result->dump(),
            R"({"ok":false,"error":"Google Docs export failed: create response had no documentId"})");
}

TEST_F(PhoneMethods, SessionsAndCardVotes) {
  const fs::path dir = home_ / "projects" / "-Users-me-work";
  fs::create_directories(dir);
  for (int i = 0; i < 60; ++i) {
    std::ofstream(dir / ("s" + std::to_string(i) + ".jsonl"))
        << Json{{"type", "user"}, {"message", {{"content", "prompt " + std::to_string(i)}}}}.dump() << "\n"
        << Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", "ok"}}})}}}}.dump()
        << "\n";
    fs::last_write_time(dir / ("s" + std::to_string(i) + ".jsonl"),
                        fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  testing::internal::CaptureStderr();
  auto list = call("session.list", {{"ignored", true}});
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(list.result);
  EXPECT_EQ((*list.result)["total"], 50);
  EXPECT_EQ((*list.result)["sessions"][0]["id"], "s59");
  EXPECT_EQ((*list.result)["sessions"][0]["message_count"], 2);
  EXPECT_NE(log.find("[session.list] 60 transcripts on disk under"), std::string::npos) << log;

  auto detail = call("session.detail", {{"id", " s3 "}});
  ASSERT_TRUE(detail.result);
  EXPECT_EQ(detail.result->dump(),
            R"({"session_id":"s3","message_count":2,"messages":[{"type":"user","text":"prompt 3"},{"type":"assistant","text":"ok"}]})");
  EXPECT_EQ(call("session.detail", Json::object()).error, "session.detail needs an id");
  EXPECT_EQ(call("session.detail", {{"id", "zzz"}}).error, "no session with id zzz");

  auto vote = call("card.vote", {{"decision_id", "dec-1"}, {"vote", "Down"}, {"share", true}, {"context", "c"}});
  ASSERT_TRUE(vote.result);
  EXPECT_EQ(vote.result->dump(), R"({"ok":true,"recorded":true,"regression_candidate":true})");
  auto record = tivra_base::read_file(home_ / "gated" / "grandma-card-feedback.jsonl");
  ASSERT_TRUE(record);
  auto line = Json::parse(record->substr(0, record->find('\n')));
  EXPECT_EQ(line["shared"], true);
  EXPECT_EQ(line["decision_id"], "dec-1");
  EXPECT_EQ(line["vote"], "Down");

  // The folder cannot be made: the vote is still answered, but not as recorded.
  fs::remove_all(home_ / "gated");
  std::ofstream(home_ / "gated") << "a file in the folder's place";
  auto lost = call("card.vote", {{"decision_id", "dec-2"}, {"vote", "up"}, {"share", false}});
  ASSERT_TRUE(lost.result);
  EXPECT_EQ(lost.result->dump(), R"({"ok":true,"recorded":false,"regression_candidate":false})");
}

}  // namespace

TEST_F(PhoneMethods, TerminalTabsOverTheRelay) {
  // A private tmux socket, and the fake agent on the launch lines' PATH.
  const fs::path sock = home_ / "tmux.sock";
  ::setenv("TIVRA_TMUX_SOCKET", sock.c_str(), 1);
  ::setenv("TIVRA_EXTRA_BIN_DIRS", (std::string(TIVRA_BINARY_DIR) + "/fixtures/bin").c_str(), 1);
  ::setenv("TIVRA_NATIVE_GRADE_DISABLE", "1", 1);
  struct ServerGuard {
    fs::path sock;
    ~ServerGuard() {
      std::string cmd = "tmux -S '" + sock.string() + "' kill-server 2>/dev/null";
      (void)std::system(cmd.c_str());
      // The server removes its socket as it goes: wait, so the folder can go.
      for (int i = 0; i < 100 && fs::exists(sock); ++i) std::this_thread::sleep_for(50ms);
      ::unsetenv("TIVRA_TMUX_SOCKET");
      ::unsetenv("TIVRA_EXTRA_BIN_DIRS");
      ::unsetenv("TIVRA_NATIVE_GRADE_DISABLE");
    }
  } guard{sock};
  // The gate registered (no session is made before it).
  const fs::path hook = home_ / "tivra-ride1-hook";
  ASSERT_TRUE(tivra_base::atomic_write_file(hook, "#!/bin/sh\nexit 0\n", 0755));
  const std::string settings = R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":)" +
                               Json(gate_provision::hook_command(hook)).dump() + "}]}]}}";
  fs::create_directories(home_ / "gated");
  ASSERT_TRUE(tivra_base::atomic_write_file(home_ / "gated/settings.json", settings, 0600));

  auto opened = call("tmux.newWindow", Json{{"source", "plus-button"}, {"raw", true}});
  ASSERT_TRUE(opened.result) << opened.error.value_or("");
  EXPECT_EQ((*opened.result)["ok"], true);
  EXPECT_EQ((*opened.result)["raw"], true);
  const auto index = (*opened.result)["index"].get<std::int64_t>();

  auto typed = call("tmux.sendText", Json{{"window", index}, {"text", "hello"}});
  ASSERT_TRUE(typed.result) << typed.error.value_or("");
  EXPECT_EQ(*typed.result, Json({{"ok", true}}));
  auto missing = call("tmux.resize", Json{{"cols", 10}, {"rows", 10}});
  EXPECT_EQ(missing.error, "cols/rows out of range");

  // Closing an index that no window has is refused; the tab whose name
  // begins with that number stays open.
  auto renamed = call("tmux.renameWindow", Json{{"index", index}, {"name", "7up build"}});
  ASSERT_TRUE(renamed.result) << renamed.error.value_or("");
  EXPECT_EQ((*renamed.result)["ok"], true);
  auto closed = call("tmux.killWindow", Json{{"index", 7}});
  ASSERT_TRUE(closed.result) << closed.error.value_or("");
  EXPECT_EQ(*closed.result, Json({{"ok", false}, {"error", "can't find window: 7"}}));

  auto listed = call("tmux.windows", Json::object());
  ASSERT_TRUE(listed.result) << listed.error.value_or("");
  const auto& windows = (*listed.result)["windows"];
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ((*listed.result)["schema_version"], "v1");
  EXPECT_EQ(windows[1]["index"], index);
  EXPECT_EQ(windows[1]["raw"], true);
  EXPECT_EQ(windows[0]["raw"], false);
  EXPECT_EQ(windows[1]["name"], "7up build");
}
namespace {

// The phone's companion services over the relay: live activities driven by
// a real tmux pane, background tasks run by a stand-in agent, AI questions
// and speech against fake providers.
class CompanionMethods : public PhoneMethods {
 protected:
  CompanionMethods() {
    customise_ = [this](rpc_engine::Handlers& h) {
      rpc_engine::autonomous::RunnerConfig config;
      config.find_agent = [this] { return std::optional<fs::path>(home_ / "agent" / "claude"); };
      config.work_dir = [this] { return std::optional<fs::path>(home_); };
      config.deadline = std::chrono::seconds(2);
      h.set(rpc_engine::Route::Autonomous,
            rpc_engine::arms::autonomous_arm(rpc_engine::autonomous::hooks(task_store_, std::move(config))));
    };
  }

  // Polls the task's status until `done` holds for it.
  Json wait_task(const std::string& id, const std::function<bool(const Json&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    Json last;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = call("autonomous.status", {{"id", id}});
      if (r.result) last = *r.result;
      if (r.result && done(*r.result)) return last;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }

  // Sends every request first, then collects the replies by request id.
  std::map<std::string, P::RpcResponse> call_all(const std::string& method, const std::vector<Json>& params) {
    std::vector<std::string> ids;
    for (const auto& p : params) {
      ids.push_back("c-" + std::to_string(++request_no_));
      phone_->send_payload(P{P::RpcRequest{ids.back(), method, p}});
    }
    std::map<std::string, P::RpcResponse> out;
    while (out.size() < ids.size()) {
      auto reply = phone_->next_payload();
      if (!reply) break;
      auto r = std::get<P::RpcResponse>(reply->kind);
      out[r.request_id] = r;
    }
    return out;
  }

  void write_agent(const std::string& body) {
    fs::create_directories(home_ / "agent");
    std::ofstream(home_ / "agent" / "claude") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(home_ / "agent" / "claude", fs::perms::owner_all);
  }

  // Runners may still work when a test ends: the store outlives them all.
  static inline rpc_engine::autonomous::TaskStore task_store_;
};

TEST_F(CompanionMethods, BackgroundTasksRunToTheirSummaryAndAtMostThreeAtOnce) {
  // The task's text arrives on standard input.
  write_agent("case \"$(cat)\" in *hang*) sleep 300;; *) echo 'working'; echo 'All done.';; esac");
  auto started = call("autonomous.start", {{"prompt", "tidy the docs\nplease"}});
  ASSERT_TRUE(started.result) << started.error.value_or("");
  EXPECT_EQ((*started.result)["status"], "queued");
  EXPECT_EQ((*started.result)["label"], "tidy the docs");
  const std::string id = (*started.result)["id"];
  auto done = wait_task(id, [](const Json& t) { return t["status"] == "done"; });
  EXPECT_EQ(done["summary"], "All done.") << done.dump();
  auto listed = call("autonomous.list", nullptr);
  ASSERT_TRUE(listed.result);
  EXPECT_EQ((*listed.result)[0]["id"], id);

  // Ten at once: three run (and hang until the short deadline kills them).
  std::vector<Json> ten(10, Json{{"prompt", "hang here"}});
  testing::internal::CaptureStderr();
  auto replies = call_all("autonomous.start", ten);
  ASSERT_EQ(replies.size(), 10u);
  std::vector<std::string> accepted;
  for (const auto& [rid, r] : replies) {
    if (r.result) accepted.push_back((*r.result)["id"]);
    else EXPECT_EQ(r.error, "too many tasks already running (max 3); wait for one to finish");
  }
  ASSERT_EQ(accepted.size(), 3u);
  for (const auto& tid : accepted) {
    auto failed = wait_task(tid, [](const Json& t) { return t["status"] == "failed"; });
    EXPECT_EQ(failed["summary"], "Task failed; see desktop logs.") << failed.dump();
  }
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("failed: subprocess i/o: claude job timed out after 2s"), std::string::npos) << log;
  EXPECT_TRUE(call("autonomous.start", {{"prompt", "again"}}).result) << "room again once they ended";
  (void)wait_task(call("autonomous.list", nullptr).result->at(0)["id"], [](const Json& t) { return t["status"] == "done"; });
}

const std::string kOpenAiKey = "sk-E2E-OPENAI-6a1f93";
const std::string kGeminiKey = "AIza-E2E-GEMINI-d40c2b";
const std::string kElevenKey = "xi-E2E-ELEVEN-81be57";

TEST_F(CompanionMethods, AiAndVoiceAgainstFakeProvidersLeakNoKey) {
  ::setenv("TIVRA_OPENAI_BASE_URL", fake_.base_url().c_str(), 1);
  ::setenv("TIVRA_GEMINI_BASE_URL", fake_.base_url().c_str(), 1);
  ::setenv("TIVRA_PERPLEXITY_BASE_URL", fake_.base_url().c_str(), 1);
  ::setenv("TIVRA_ELEVENLABS_BASE_URL", fake_.base_url().c_str(), 1);
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_OPENAI_API_KEY", kOpenAiKey));
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_GEMINI_API_KEY", kGeminiKey));
  testing::internal::CaptureStderr();

  auto cap = call("ai.capability", nullptr);
  ASSERT_TRUE(cap.result);
  EXPECT_EQ(cap.result->dump(), R"({"providers":{"chatgpt":true,"gemini":true,"perplexity":false}})");
  EXPECT_EQ(call("voice.capability", nullptr).result->dump(),
            R"({"available":false,"reason":"No ElevenLabs key configured on this )" TIVRA_COMPUTER R"(."})");
  EXPECT_EQ(call("ai.ask", {{"provider", "perplexity"}, {"prompt", "q"}}).error, "perplexity not configured on this " TIVRA_COMPUTER ".");
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_PERPLEXITY_API_KEY", kOpenAiKey + "-pplx"));
  ASSERT_TRUE(connectors::keychain::write_generic_password("ELEVENLABS_API_KEY", kElevenKey));

  fake_.script("POST", "/v1/chat/completions", {{200, R"({"choices":[{"message":{"content":"from openai"}}]})"},
                                                {500, "server echo " + kOpenAiKey}});
  fake_.script("POST", "/v1beta/models/", {{200, R"({"candidates":[{"content":{"parts":[{"text":"from gemini"}]}}]})"},
                                           {403, "bad key " + kGeminiKey}});
  fake_.script("POST", "/chat/completions", {{200, R"({"choices":[{"message":{"content":"from pplx"}}]})"}});
  fake_.script("POST", "/v1/speech-to-text", {{200, R"({"text":"hello phone"})"}, {401, kElevenKey}});
  fake_.script("POST", "/v1/text-to-speech/", {{200, "MP3BYTES", "audio/mpeg"}});

  std::vector<P::RpcResponse> replies;
  for (const char* provider : {"chatgpt", "gemini", "perplexity"})
    replies.push_back(call("ai.ask", {{"provider", provider}, {"prompt", "hi"}}));
  EXPECT_EQ((*replies[0].result)["text"], "from openai");
  EXPECT_EQ((*replies[1].result)["text"], "from gemini");
  EXPECT_EQ((*replies[2].result)["text"], "from pplx");
  replies.push_back(call("ai.ask", {{"provider", "chatgpt"}, {"prompt", "hi"}}));
  EXPECT_EQ(replies.back().error, "chatgpt request failed: couldn't reach OpenAI to verify the key: chatgpt failed (500)");
  replies.push_back(call("ai.ask", {{"provider", "gemini"}, {"prompt", "hi"}}));
  EXPECT_EQ(replies.back().error, "gemini request failed: couldn't reach Google AI to verify the key: gemini failed (403)");

  replies.push_back(call("voice.stt", {{"audio_b64", tivra_base::base64_encode("RIFFaudio")}, {"mime", "audio/wav"}}));
  EXPECT_EQ(replies.back().result->dump(), R"({"text":"hello phone"})");
  replies.push_back(call("voice.stt", {{"audio_b64", "YQ=="}}));
  EXPECT_EQ(replies.back().error,
            "speech-to-text request failed: couldn't reach ElevenLabs to verify the key: speech-to-text failed (401)");
  replies.push_back(call("voice.tts", {{"text", std::string(620, 'w')}, {"voice_id", "../user"}}));
  ASSERT_TRUE(replies.back().result) << replies.back().error.value_or("");
  EXPECT_EQ(replies.back().result->dump(),
            R"({"audio_b64":")" + tivra_base::base64_encode("MP3BYTES") + R"(","mime":"audio/mpeg","chars":600})");
  ::setenv("TIVRA_ELEVENLABS_BASE_URL", "http://127.0.0.1:1", 1);
  replies.push_back(call("voice.tts", {{"text", "hi"}}));
  EXPECT_NE(replies.back().error.value_or("").find("text-to-speech request failed: couldn't reach ElevenLabs"), std::string::npos);
  auto log = testing::internal::GetCapturedStderr();

  bool stt_seen = false;
  for (const auto& r : fake_.requests()) {
    EXPECT_EQ(r.target.find("key="), std::string::npos) << r.target;
    if (r.target.rfind("/v1/text-to-speech/", 0) == 0) {
      EXPECT_EQ(r.target, "/v1/text-to-speech/%2E%2E%2Fuser");
    }
    if (r.target == "/v1/speech-to-text" && !stt_seen) {
      stt_seen = true;
      auto model = r.body.find("name=\"model_id\"");
      auto file = r.body.find("name=\"file\"; filename=\"audio\"\r\nContent-Type: audio/wav\r\n\r\nRIFFaudio\r\n");
      EXPECT_TRUE(model != std::string::npos && file != std::string::npos && model < file) << r.body;
    }
  }
  EXPECT_TRUE(stt_seen);
  for (const std::string& key : {kOpenAiKey, kGeminiKey, kElevenKey}) {
    EXPECT_EQ(log.find(key), std::string::npos) << key << " in stderr";
    for (const auto& r : replies) {
      if (r.result) {
        EXPECT_EQ(r.result->dump().find(key), std::string::npos);
      }
      EXPECT_EQ(r.error.value_or("").find(key), std::string::npos) << *r.error;
    }
    // Files outside the keychain folder (logs, stores) never hold a key.
    for (const auto& e : fs::recursive_directory_iterator(home_)) {
      if (!e.is_regular_file() || e.path().string().find("/keychain/") != std::string::npos) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(key), std::string::npos) << key << " in " << e.path();
    }
  }
  for (const char* v : {"TIVRA_OPENAI_BASE_URL", "TIVRA_GEMINI_BASE_URL", "TIVRA_PERPLEXITY_BASE_URL", "TIVRA_ELEVENLABS_BASE_URL"})
    ::unsetenv(v);
}

// The watcher is process-wide and never stops: once this test is over its
// pane listing answers nothing.
std::atomic<bool> watcher_test_over{false};
std::atomic<int> transcript_lookups{0};
std::atomic<int> listings{0};
std::atomic<int> ticks{0};

bool verify_signature(const Json& body) {
  auto sig = tivra_base::base64_decode(body["signed_challenge_b64"].get<std::string>());
  auto pub = tivra_base::base64_decode(body["pubkey_b64"].get<std::string>());
  const std::string challenge = body["challenge"];
  if (!sig || !pub || sig->size() != crypto_sign_BYTES || pub->size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(),
                                     reinterpret_cast<const unsigned char*>(pub->data())) == 0;
}

class LiveActivities : public PhoneMethods {
 protected:
  LiveActivities() {
    customise_ = [this](rpc_engine::Handlers& h) {
      namespace la = rpc_engine::live_activity;
      auto start = [identity = state_->keypair] {
        la::start_watcher([identity] {
          auto deps = la::default_deps([identity] { return identity; });
          deps.period = std::chrono::milliseconds(100);
          // Each tick starts by asking for the registrations, once.
          auto registry = deps.registry;
          deps.registry = [registry]() -> la::Registry& {
            ++ticks;
            return registry();
          };
          // The phone paired with this test's desktop; once the test is
          // over every tick ends here, touching nothing of it.
          deps.current_pair = [key = identity.ed25519_public_b64]()
              -> std::expected<std::optional<std::string>, std::string> {
            if (watcher_test_over) return std::unexpected(std::string("the test is over"));
            return app_state::current_pair_id(key);
          };
          auto list = deps.list_panes;
          deps.list_panes = [list]() -> std::expected<std::vector<la::PaneEntry>, std::string> {
            ++listings;
            if (watcher_test_over) return std::vector<la::PaneEntry>{};
            return list();
          };
          auto lookup = deps.session_for_pane;
          deps.session_for_pane = [lookup](const la::PaneEntry& pane) {
            ++transcript_lookups;
            return lookup(pane);
          };
          return deps;
        });
      };
      h.set(rpc_engine::Route::LiveActivity,
            rpc_engine::arms::live_activity_arm(rpc_engine::arms::LiveActivityHooks{
                [](const std::string& pair_id, const std::string& method, const Json& params) {
                  (void)la::registry().register_tokens(pair_id, method, params);
                },
                start}));
      h.set(rpc_engine::Route::TmuxWatch, rpc_engine::arms::tmux_watch_arm(start));
    };
  }
  void TearDown() override {
    watcher_test_over = true;
    // Let the watcher finish the tick it is in, so that it rests between
    // ticks (and touches nothing of this test) from here on.
    const int at = ticks;
    (void)test_relay::TestRelay::wait_for([&] { return ticks >= at + 2; }, kWait);
    if (!socket_.empty()) {
      tivra_base::ProcessSpec kill;
      kill.argv = {"tmux", "-S", socket_.string(), "kill-server"};
      kill.deadline = std::chrono::seconds(4);
      (void)tivra_base::run_process(kill);
    }
    rpc_engine::live_activity::set_transcript_lookup(nullptr);
    PhoneMethods::TearDown();
  }

  std::vector<Json> pushes() {
    std::vector<Json> out;
    for (const auto& r : fake_.requests())
      if (r.target == "/push/live-activity-update") out.push_back(Json::parse(r.body));
    return out;
  }

  fs::path socket_;
};

TEST_F(LiveActivities, ARealPaneTurnIsPushedSignedAndADeadTokenEvicted) {
  socket_ = home_ / "tmux" / "sock";
  fs::create_directories(socket_.parent_path());
  ::setenv("TIVRA_TMUX_SOCKET", socket_.c_str(), 1);
  ::setenv("TIVRA_TMUX_SESSION", "la-e2e", 1);
  const fs::path token_file = home_ / "la" / "live_activity_tokens.json";
  ::setenv("TIVRA_LA_TOKEN_FILE", token_file.c_str(), 1);
  tivra_base::ProcessSpec start;
  start.argv = {"tmux", "-S", socket_.string(), "new-session", "-d", "-s", "la-e2e", "sleep 600"};
  start.deadline = std::chrono::seconds(4);
  auto started = tivra_base::run_process(start);
  ASSERT_TRUE(started && started->success()) << (started ? started->err : started.error().text);
  tivra_base::ProcessSpec list;
  list.argv = {"tmux", "-S", socket_.string(), "list-panes", "-s", "-t", "la-e2e", "-F", "#{pane_pid}"};
  list.deadline = std::chrono::seconds(4);
  auto listed = tivra_base::run_process(list);
  ASSERT_TRUE(listed && listed->success());
  const std::int64_t pane_pid = std::stoll(listed->out);

  const fs::path transcript = home_ / "pane.jsonl";
  std::ofstream(transcript) << R"({"type":"user","uuid":"u-old","message":{"content":"an old question"}})" "\n"
                            << R"({"type":"assistant","uuid":"a-old"})" "\n";
  rpc_engine::live_activity::set_transcript_lookup(
      [pane_pid, transcript](const rpc_engine::tab_title::WindowKey& window, std::int64_t pid,
                             std::string_view) -> std::optional<rpc_engine::tab_title::PaneSession> {
        if (pid == pane_pid && window.usable()) return rpc_engine::tab_title::PaneSession{transcript, {}, {}};
        return std::nullopt;
      });
  fake_.script("GET", "/challenge", {{200, R"({"challenge":"chal-e2e-1"})"}});
  fake_.script("POST", "/push/live-activity-update",
               {{200, R"({"sent":1,"failed":0})"}, {200, R"({"sent":1,"failed":0})"}, {200, R"({"sent":1,"failed":1})"}});

  auto watch = call("tmux.watch", nullptr);
  ASSERT_TRUE(watch.result);
  EXPECT_EQ(watch.result->dump(), R"({"ok":true,"watching":true})");
  auto start_tok = call("liveActivity.startToken", {{"token", "start-tok"}});
  auto reg = call("liveActivity.token", {{"pushToken", "upd-tok"}, {"sessionLabel", "la-e2e-0"}});
  ASSERT_TRUE(reg.result);
  EXPECT_EQ(reg.result->dump(), R"({"ok":true,"registered":true})");
  struct stat st {};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Survives a restart: a fresh registry reads the same record back.
  auto reread = rpc_engine::live_activity::Registry(token_file).all_registered();
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread[0].first, pair_id());
  EXPECT_EQ(reread[0].second.start_token, "start-tok");
  EXPECT_EQ(reread[0].second.activity_update_token, "upd-tok");

  auto wait_until = [](const std::function<bool()>& done) { return test_relay::TestRelay::wait_for(done, kWait); };
  // Two lookups after registering: the old turn has been seen (and not replayed).
  const int seen = transcript_lookups;
  ASSERT_TRUE(wait_until([&] { return transcript_lookups >= seen + 2; }));
  EXPECT_TRUE(pushes().empty());

  std::ofstream(transcript, std::ios::app) << R"({"type":"user","uuid":"u-new","message":{"content":"do the new thing"}})" "\n";
  ASSERT_TRUE(wait_until([&] { return pushes().size() >= 1; }));
  // The agent's first tool step is not the end of the turn; its answer
  // that ends the turn is.
  std::ofstream(transcript, std::ios::app)
      << R"({"type":"assistant","uuid":"a-tool","message":{"role":"assistant","stop_reason":null,"content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls"}}]}})" "\n";
  const int before_answer = transcript_lookups;
  ASSERT_TRUE(wait_until([&] { return transcript_lookups >= before_answer + 2; }));
  EXPECT_EQ(pushes().size(), 1u);
  std::ofstream(transcript, std::ios::app)
      << R"({"type":"user","uuid":"r-1","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"a b"}]}})" "\n"
      << R"({"type":"assistant","uuid":"a-new","message":{"role":"assistant","stop_reason":"end_turn","content":[{"type":"text","text":"Done."}]}})" "\n";
  ASSERT_TRUE(wait_until([&] { return pushes().size() >= 2; }));
  auto sent = pushes();
  EXPECT_EQ(sent[0]["event"], "update");
  EXPECT_EQ(sent[0]["content_state"]["phase"], "thinking");
  EXPECT_EQ(sent[0]["activity_update_token"], "upd-tok");
  EXPECT_EQ(sent[1]["event"], "end");
  EXPECT_EQ(sent[1]["content_state"]["phase"], "finished");
  for (const auto& body : sent) {
    EXPECT_EQ(body["pubkey_b64"], state_->keypair.ed25519_public_b64);
    EXPECT_TRUE(verify_signature(body)) << body.dump();
  }

  // The relay reports the token dead: it is evicted from memory and file.
  std::ofstream(transcript, std::ios::app) << R"({"type":"user","uuid":"u-third","message":{"content":"and another"}})" "\n";
  ASSERT_TRUE(wait_until([&] {
    auto now = rpc_engine::live_activity::Registry(token_file).all_registered();
    return !now.empty() && !now[0].second.activity_update_token;
  }));
  EXPECT_EQ(pushes().size(), 3u);
  ::unsetenv("TIVRA_TMUX_SOCKET");
  ::unsetenv("TIVRA_TMUX_SESSION");
}

// The desktop's turn watcher over a real tmux server: each tab's agent
// writes its transcript as the agent does and runs the real hook at each
// prompt and stop, inside the tab's pane (TMUX, TMUX_PANE), as the agent
// does; the phone paired with the desktop registers for the live activity
// and the pushes that reach the relay's push endpoint are read per
// registration. Each suite has one case: the watcher is the process's own.
class PhoneTurns : public LiveActivities {
 protected:
  struct Tab {
    std::int64_t pid = 0;
    std::int64_t index = 0;
    std::string window_id;
    std::string pane_id;
    std::unique_ptr<fake_claude::AgentTranscript> transcript;
  };

  void SetUp() override {
    LiveActivities::SetUp();
    if (HasFatalFailure()) return;
    socket_ = home_ / "tmux" / "sock";
    fs::create_directories(socket_.parent_path());
    fs::create_directories(home_ / "la");
    fs::create_directories(home_ / "gated");
    ::setenv("TIVRA_TMUX_SOCKET", socket_.c_str(), 1);
    ::setenv("TIVRA_TMUX_SESSION", "turns", 1);
    ::setenv("TIVRA_LA_TOKEN_FILE", (home_ / "la" / "live_activity_tokens.json").c_str(), 1);
    (void)tmux({"-f", "/dev/null", "new-session", "-d", "-s", "turns", "sleep 600"});
    server_ = tivra_base::utf8::trim(tmux({"display-message", "-p", "-t", "=turns:", "#{pid}.#{start_time}"}));
    server_pid_ = server_.substr(0, server_.find('.'));
    rpc_engine::live_activity::set_transcript_lookup(rpc_engine::tab_title::pane_session);
    fake_.script("GET", "/challenge", {{200, R"({"challenge":"chal-turns"})"}});
    fake_.script("POST", "/push/live-activity-update", {{200, R"({"sent":1,"failed":0})"}});
  }
  void TearDown() override {
    LiveActivities::TearDown();
    for (const char* v : {"TIVRA_TMUX_SOCKET", "TIVRA_TMUX_SESSION", "TIVRA_LA_TOKEN_FILE"}) ::unsetenv(v);
  }

  std::string tmux(std::vector<std::string> args) {
    const auto ran = tmux_sandbox::tmux_on(socket_, args);
    EXPECT_TRUE(ran.success()) << ran.err;
    return ran.out;
  }
  // The session's first window, then a new window for each later tab.
  Tab open_tab() {
    const std::string format = "#{pane_pid} #{window_index} #{window_id} #{pane_id}";
    const std::string out = opened_ == 0 ? tmux({"list-panes", "-t", "=turns:", "-F", format})
                                         : tmux({"new-window", "-d", "-t", "=turns:", "-P", "-F", format, "sleep 600"});
    ++opened_;
    Tab tab;
    std::istringstream fields(out);
    EXPECT_TRUE(fields >> tab.pid >> tab.index >> tab.window_id >> tab.pane_id) << out;
    tab.transcript = std::make_unique<fake_claude::AgentTranscript>(
        home_ / "projects" / "-home-u-app" / ("s-" + tab.window_id.substr(1) + "-" + std::to_string(opened_) + ".jsonl"),
        "5e55" + tab.window_id.substr(1) + "0-aaaa-" + std::to_string(opened_), "/home/u/app");
    return tab;
  }
  // The hook as the agent in the tab starts it for `event`; `path_front`
  // leads its search path (a slower tmux, say).
  hook_test::HookRun hook(const Tab& tab, const std::string& event, const std::string& path_front = "") {
    hook_test::HookEnv env{home_, {}, std::nullopt, false};
    env.vars["CLAUDE_CONFIG_DIR"] = (home_ / "gated").string();
    env.vars["TMUX"] = socket_.string() + "," + server_pid_ + ",0";
    env.vars["TMUX_PANE"] = tab.pane_id;
    env.vars["TIVRA_KELN_ASK_PORT"] = std::to_string(hook_test::closed_port());
    if (!path_front.empty()) env.vars["PATH"] = path_front + ":/usr/bin:/bin";
    Json e{{"session_id", tab.transcript->session_id()},
           {"transcript_path", tab.transcript->path().string()},
           {"cwd", "/home/u/app"},
           {"hook_event_name", event}};
    if (event == "UserPromptSubmit") e["prompt"] = "(typed)";
    if (event == "Stop") e["stop_hook_active"] = false;
    auto ran = hook_test::run_hook(tivra_base::dump_compact(e), env);
    EXPECT_EQ(ran.exit_code, 0) << event << ": " << ran.err;
    return ran;
  }
  // The user's prompt: the hook hears of it, then the agent writes it.
  void user_prompts(Tab& tab, const std::string& text) {
    (void)hook(tab, "UserPromptSubmit");
    (void)tab.transcript->prompt(text);
  }
  void agent_stops(Tab& tab, const std::string& path_front = "") { (void)hook(tab, "Stop", path_front); }

  // The paired phone registers its live activity (following every tab).
  void phone_registers(const std::string& token) {
    auto reg = call("liveActivity.token", {{"pushToken", token}});
    ASSERT_TRUE(reg.result) << reg.error.value_or("");
  }
  // A tick starts after this call and ends.
  void a_tick_passes() {
    const int at = ticks;
    ASSERT_TRUE(test_relay::TestRelay::wait_for([&] { return ticks >= at + 2; }, kWait));
  }
  // The pushes that reached the relay for a registration's token, as
  // "event/phase".
  std::vector<std::string> pushed(const std::string& token) {
    std::vector<std::string> out;
    for (const auto& body : pushes())
      if (body["activity_update_token"] == token)
        out.push_back(body["event"].get<std::string>() + "/" + body["content_state"]["phase"].get<std::string>());
    return out;
  }
  std::vector<double> starts(const std::string& token) {
    std::vector<double> out;
    for (const auto& body : pushes())
      if (body["activity_update_token"] == token) out.push_back(body["content_state"]["startedAt"].get<double>());
    return out;
  }
  bool pushed_count(const std::string& token, std::size_t n) {
    return test_relay::TestRelay::wait_for([&] { return pushed(token).size() >= n; }, kWait);
  }
  // The tab as the phone's window listing shows it.
  Json listed(const Tab& tab) {
    auto windows = call("tmux.windows", Json::object());
    EXPECT_TRUE(windows.result) << windows.error.value_or("");
    if (windows.result)
      for (const auto& w : (*windows.result)["windows"])
        if (w["tmux_window_id"] == tab.window_id) return w;
    return Json::object();
  }

  std::string server_, server_pid_;
  int opened_ = 0;
};

TEST_F(PhoneTurns, EachTabsTurnsReachThePhoneFromTheirFirstPromptToTheirFirmEnd) {
  Tab a = open_tab();
  Tab b = open_tab();
  phone_registers("tok");
  ASSERT_TRUE(call("tmux.watch", nullptr).result);

  // Two new tabs: nothing recorded for their windows yet, nothing to show.
  a_tick_passes();
  EXPECT_TRUE(pushes().empty());

  // Tab A's first turn: known only from the record its own prompt made.
  user_prompts(a, "write the release notes");
  ASSERT_TRUE(pushed_count("tok", 1));
  // The answer's text, then a Write whose request takes ticks to stream,
  // then its result and the closing words: none of it is the end.
  a.transcript->text("I'll write the release notes now.");
  a_tick_passes();
  a_tick_passes();
  a.transcript->tool_request("toolu_01", "Write",
                             {{"file_path", "/home/u/app/NOTES.md"}, {"content", std::string(300000, 'n')}});
  a.transcript->tool_result("toolu_01", "File created successfully at: /home/u/app/NOTES.md");
  a.transcript->text("The release notes are written.");
  a_tick_passes();
  EXPECT_EQ(pushed("tok"), (std::vector<std::string>{"update/thinking"}));
  agent_stops(a);
  ASSERT_TRUE(pushed_count("tok", 2));
  const double first_start = starts("tok").back();

  // Tab B: 5 MB of tool output and a compaction in the middle of its turn
  // keep it in view, for the turn, the working state and the context.
  user_prompts(b, "find why the nightly build fails");
  ASSERT_TRUE(pushed_count("tok", 3));
  b.transcript->tool_request("toolu_02", "Bash", {{"command", "cat build.log"}});
  b.transcript->tool_result("toolu_02", std::string(5u << 20, 'L'));
  b.transcript->compacted("auto");
  a_tick_passes();
  a_tick_passes();
  EXPECT_EQ(pushed("tok").size(), 3u);
  auto context = call("metrics.sessionContext", Json{{"window", b.index}});
  ASSERT_TRUE(context.result) << context.error.value_or("");
  EXPECT_EQ((*context.result)["found"], true) << context.result->dump();
  EXPECT_EQ((*context.result)["tokens_used"], 4 + 1200 + 15000 + 2) << "its tool request's usage";
  EXPECT_EQ(listed(b)["status"], "working");
  // Stopped by the user while a tool request waited.
  b.transcript->tool_request("toolu_03", "Bash", {{"command", "make nightly"}});
  b.transcript->interrupted_during_tool("toolu_03");
  ASSERT_TRUE(pushed_count("tok", 4));

  // Minutes later the user answers tab A with a short reply: a turn of its
  // own, from its own start, to its own stop.
  user_prompts(a, "ok");
  ASSERT_TRUE(pushed_count("tok", 5));
  EXPECT_GT(starts("tok").back(), first_start);
  a.transcript->tool_request("toolu_04", "Bash", {{"command", "git status"}});
  a_tick_passes();
  EXPECT_EQ(pushed("tok").size(), 5u);
  agent_stops(a);
  ASSERT_TRUE(pushed_count("tok", 6));
  a_tick_passes();

  EXPECT_EQ(pushed("tok"), (std::vector<std::string>{"update/thinking", "end/finished", "update/thinking",
                                                     "end/finished", "update/thinking", "end/finished"}));
}

// A tab whose first turn opens with a slash command, a short reply or
// pasted markup is a session like any other: its turn reaches the phone
// from that first line to its stop, the listing calls it working while it
// runs, and its context is found.
using FirstTurns = PhoneTurns;

TEST_F(FirstTurns, ASlashCommandAShortReplyOrPastedMarkupOpensATabsFirstTurn) {
  const struct {
    const char* what;
    std::function<void(fake_claude::AgentTranscript&)> opens;
  } cases[] = {
      {"/init", [](fake_claude::AgentTranscript& t) { (void)t.command("init"); }},
      {"a custom command", [](fake_claude::AgentTranscript& t) { (void)t.command("review-pr"); }},
      {"hi", [](fake_claude::AgentTranscript& t) { (void)t.prompt("hi"); }},
      {"pasted markup",
       [](fake_claude::AgentTranscript& t) { (void)t.prompt("<div class=\"card\">\n  <p>why is this not centred?</p>\n</div>"); }},
  };
  (void)open_tab();  // the session's first window; the context is asked of windows from 1 on
  phone_registers("tok");
  ASSERT_TRUE(call("tmux.watch", nullptr).result);
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tab tab = open_tab();
    (void)hook(tab, "UserPromptSubmit");
    c.opens(*tab.transcript);
    tab.transcript->text("Looking at it now.");
    tab.transcript->tool_request("toolu_" + tab.window_id.substr(1), "Read", {{"file_path", "/home/u/app/README.md"}});
    ASSERT_TRUE(pushed_count("tok", ++expected));
    EXPECT_EQ(pushed("tok").back(), "update/thinking");
    EXPECT_EQ(listed(tab)["status"], "working");
    auto context = call("metrics.sessionContext", Json{{"window", tab.index}});
    ASSERT_TRUE(context.result) << context.error.value_or("");
    EXPECT_EQ((*context.result)["found"], true) << context.result->dump();
    tab.transcript->tool_result("toolu_" + tab.window_id.substr(1), "# app");
    tab.transcript->text("Done.");
    agent_stops(tab);
    ASSERT_TRUE(pushed_count("tok", ++expected));
    EXPECT_EQ(pushed("tok").back(), "end/finished");
  }
}

// Only the phone paired now hears of a turn: once a second phone pairs, the
// first hears nothing more, and after Unpair no phone does. The
// registrations of phones no longer paired are dropped.
using TurnsAfterPairing = PhoneTurns;

TEST_F(TurnsAfterPairing, OnlyThePhonePairedNowHearsOfATurn) {
  Tab tab = open_tab();
  const auto registered = [&] {
    return rpc_engine::live_activity::Registry(home_ / "la" / "live_activity_tokens.json").all_registered();
  };
  phone_registers("tok-first");
  ASSERT_TRUE(call("tmux.watch", nullptr).result);
  user_prompts(tab, "tidy the imports");
  agent_stops(tab);
  ASSERT_TRUE(pushed_count("tok-first", 2));

  // A second phone scans the QR code; calls come from it from here on.
  std::unique_ptr<Phone> first = std::move(phone_);
  pair_a_phone(phone_);
  if (HasFatalFailure()) return;
  phone_registers("tok-second");
  ASSERT_TRUE(test_relay::TestRelay::wait_for(
      [&] { return registered().size() == 1 && registered()[0].first == pair_id(); }, kWait))
      << "the first phone's registration is dropped";

  user_prompts(tab, "now sort them");
  agent_stops(tab);
  ASSERT_TRUE(pushed_count("tok-second", 2));
  EXPECT_EQ(pushed("tok-first").size(), 2u) << "the phone paired before hears nothing more";

  // Unpair: no phone follows the tabs, and the registration goes.
  ASSERT_TRUE(app_state::reset_pairing(*state_));
  ASSERT_TRUE(test_relay::TestRelay::wait_for([&] { return registered().empty(); }, kWait));
  user_prompts(tab, "and remove the dead code");
  a_tick_passes();
  agent_stops(tab);
  a_tick_passes();
  EXPECT_EQ(pushed("tok-second").size(), 2u);
  EXPECT_EQ(pushed("tok-first").size(), 2u);
  EXPECT_EQ(pushes().size(), 4u);
}

// On a busy machine: another process holds the hook's map lock the whole
// time, and several tabs' prompts and stops come at once, some of them
// while tmux is too slow to say which window they come from. Every tab's
// turn still reaches the phone and ends at its stop.
using TurnsUnderLoad = PhoneTurns;

TEST_F(TurnsUnderLoad, NoMarkIsLostWhateverHoldsTheMapOrHowSlowTmuxIs) {
  const int held = ::open((home_ / "gated" / ".tivra-pane-sessions.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A tmux that answers after 5 s, past the hook's deadline.
  const fs::path slow = home_ / "slow-tmux";
  fs::create_directories(slow);
  const auto real_tmux = tivra_base::find_program("tmux");
  ASSERT_TRUE(real_tmux);
  hook_test::write_text(slow / "tmux", "#!/bin/sh\nsleep 5\nexec '" + real_tmux->string() + "' \"$@\"\n");
  fs::permissions(slow / "tmux", fs::perms::owner_all);

  std::vector<Tab> tabs;
  for (int i = 0; i < 6; ++i) tabs.push_back(open_tab());
  phone_registers("tok");
  ASSERT_TRUE(call("tmux.watch", nullptr).result);
  auto all_at_once = [&](const std::function<void(Tab&, std::size_t)>& step) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tabs.size(); ++i) threads.emplace_back([&, i] { step(tabs[i], i); });
    for (auto& t : threads) t.join();
  };
  all_at_once([&](Tab& tab, std::size_t i) {
    user_prompts(tab, "run the suite for package " + std::to_string(i));
    tab.transcript->text("Running it.");
  });
  ASSERT_TRUE(pushed_count("tok", tabs.size()));
  // Half the tabs stop while tmux is slow: their marks name their panes.
  all_at_once([&](Tab& tab, std::size_t i) { agent_stops(tab, i % 2 ? slow.string() : std::string()); });
  ASSERT_TRUE(pushed_count("tok", 2 * tabs.size()));
  ::close(held);
  a_tick_passes();
  const auto sent = pushed("tok");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "update/thinking"), static_cast<long>(tabs.size()));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "end/finished"), static_cast<long>(tabs.size()));
}

// A tab closed, its conversation resumed in another tab (the agent's
// /resume): the closed window's record no longer stands in the way, so
// the resumed conversation's turns reach the phone and its tab reads
// working while it works.
using ResumedConversation = PhoneTurns;

TEST_F(ResumedConversation, ItsTurnsReachThePhoneFromItsNewTab) {
  Tab first = open_tab();
  Tab kept_open = open_tab();  // the session lives on in another window
  phone_registers("tok");
  ASSERT_TRUE(call("tmux.watch", nullptr).result);
  user_prompts(first, "plan the schema change");
  agent_stops(first);
  ASSERT_TRUE(pushed_count("tok", 2));
  (void)tmux({"kill-window", "-t", first.window_id});

  // The same conversation, resumed in a new tab.
  Tab resumed = open_tab();
  resumed.transcript = std::move(first.transcript);
  user_prompts(resumed, "go ahead with it");
  resumed.transcript->tool_request("toolu_1", "Bash", {{"command", "make migrate"}});
  ASSERT_TRUE(pushed_count("tok", 3));
  EXPECT_EQ(listed(resumed)["status"], "working");
  agent_stops(resumed);
  ASSERT_TRUE(pushed_count("tok", 4));
  EXPECT_EQ(pushed("tok"), (std::vector<std::string>{"update/thinking", "end/finished", "update/thinking", "end/finished"}));
}

// A project's Stop hook ("keep going until the tests pass") blocks the
// agent's stop and it works on: the lines it writes after that stop open
// the turn again, and its end comes at the turn's last stop.
using BlockedStop = PhoneTurns;

TEST_F(BlockedStop, TheTurnEndsAtItsLastStop) {
  Tab tab = open_tab();
  phone_registers("tok");
  ASSERT_TRUE(call("tmux.watch", nullptr).result);
  user_prompts(tab, "make the tests pass");
  tab.transcript->text("Fixed the parser.");
  agent_stops(tab);  // the project's hook blocks this one
  ASSERT_TRUE(pushed_count("tok", 2));
  tab.transcript->tool_request("toolu_1", "Bash", {{"command", "make test"}});
  ASSERT_TRUE(pushed_count("tok", 3));
  tab.transcript->tool_result("toolu_1", "2 failed");
  tab.transcript->text("Two still fail; fixing them.");
  a_tick_passes();
  EXPECT_EQ(pushed("tok").size(), 3u);
  tab.transcript->text("All tests pass.");
  agent_stops(tab);
  ASSERT_TRUE(pushed_count("tok", 4));
  a_tick_passes();
  EXPECT_EQ(pushed("tok"), (std::vector<std::string>{"update/thinking", "end/finished", "update/thinking", "end/finished"}));
  const auto started = starts("tok");
  EXPECT_EQ(started[2], started[0]) << "the same turn, shown from its own start";
}

}  // namespace
