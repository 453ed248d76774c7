// A paired phone calls the desktop's service methods through the test
// relay and the real request worker: unknown names, the task start
// checks, the kill switch, the debug line, device tokens forwarded to a
// fake relay service, terminal text exported to a fake Docs API with a
// token refresh on a fake Google token endpoint, the agent's transcripts
// and card votes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app_state/app_state.hpp"
#include "app_state/pair_commands.hpp"
#include "app_state/start_relay.hpp"
#include "connectors/secrets.hpp"
#include "fake_http/server.hpp"
#include "pair_store/database.hpp"
#include "phone_sim.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "rpc_engine/arms/service_arms.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "test_relay.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"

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
    std::string tmpl = (fs::temp_directory_path() / "tivra-methods-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TIVRA_RELAY_URL", relay_.ws_url().c_str(), 1);
    ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
    ::setenv("TIVRA_CONV_TOKEN", "methods-upload-token", 1);
    ::setenv("TIVRA_RIDE1_CONFIG_DIR", (home_ / "gated").c_str(), 1);
    ::setenv("TIVRA_CLAUDE_PROJECTS_DIR", (home_ / "projects").c_str(), 1);
    ::setenv("TIVRA_RELAY_BASE", (fake_.base_url() + "//").c_str(), 1);
    ::setenv("TIVRA_GOOGLE_TOKEN_BASE_URL", fake_.base_url().c_str(), 1);
    ::setenv("TIVRA_DOCS_API_BASE", ("  " + fake_.base_url() + "/v1/documents ").c_str(), 1);

    auto built = app_state::AppState::build();
    ASSERT_TRUE(built) << built.error();
    state_ = *built;

    auto handlers = rpc_engine::desktop_handlers();
    handlers.set(rpc_engine::Route::Autonomous, rpc_engine::arms::autonomous_arm(tasks_.hooks()));
    options_.services = std::make_shared<const app_state::RequestServices>(
        rpc_engine::request_services_over(std::move(handlers)));
    options_.resend_period = std::chrono::hours(1);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    ASSERT_TRUE(app_state::start_relay_for(state_, io_.get_executor(), options_));
    ASSERT_TRUE(test_relay::TestRelay::wait_for(
        [&] { return relay_.is_registered(state_->keypair.ed25519_public_b64); }, kWait));

    phone_ = std::make_unique<Phone>();
    phone_->desktop_box = state_->keypair.public_b64;
    phone_->desktop_routing = state_->keypair.ed25519_public_b64;
    ASSERT_TRUE(phone_->sim.connect(relay_.ws_url(), kWait));
    auto payload = app_state::make_pair_payload(*state_);
    ASSERT_TRUE(payload);
    P init{P::PairInit{phone_->desktop_box, phone_->sim.box_public_b64(), "", form_value(payload->url, "nonce")}};
    protocol::Envelope e;
    e.to = phone_->desktop_routing;
    e.ciphertext_b64 = tivra_base::base64_encode(init.to_json());
    e.unsealed = true;
    ASSERT_TRUE(phone_->sim.send(e.to_json()));
    auto ack = phone_->next_payload();
    ASSERT_TRUE(ack && std::holds_alternative<P::PairAck>(ack->kind));
  }

  void TearDown() override {
    (void)state_->relay_handle.take();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    state_.reset();
    fs::remove_all(home_);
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
  fs::path home_;
  std::shared_ptr<app_state::AppState> state_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  app_state::RelayStartOptions options_;
  std::unique_ptr<Phone> phone_;
  Tasks tasks_;
  int request_no_ = 0;
};

TEST_F(PhoneMethods, UnknownPrefixOnlyAndEmptyMethodsAnswerAsMissing) {
  const char* missing[] = {"",          "tmux.Capture", " tmux.capture", "tmux.capture ", "ai.summarise",
                           "ai.",       "metricsx",     "controls",      "control.",      "control.killswitch",
                           "no.such",   "setup.status", "metrics.",      "voice.",        "liveActivity.token"};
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
            "the master kill switch cannot be reset from the phone; clear it on the Mac");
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

  auto listed = call("tmux.windows", Json::object());
  ASSERT_TRUE(listed.result) << listed.error.value_or("");
  const auto& windows = (*listed.result)["windows"];
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ((*listed.result)["schema_version"], "v1");
  EXPECT_EQ(windows[1]["index"], index);
  EXPECT_EQ(windows[1]["raw"], true);
  EXPECT_EQ(windows[0]["raw"], false);
}
