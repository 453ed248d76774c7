// The phone's connector methods end to end: a phone paired over the test
// relay asks the desktop's relay link, which serves them with fake
// providers on 127.0.0.1, the keychain's file store and a fake agent.
// Every secret is distinctive, and none may reach a reply or the log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app_state/app_state.hpp"
#include "app_state/pair_commands.hpp"
#include "app_state/start_relay.hpp"
#include "connectors/google.hpp"
#include "connectors/keychain.hpp"
#include "connectors/oauth.hpp"
#include "connectors/secrets.hpp"
#include "connectors/token_export.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fake_http/server.hpp"
#include "phone_sim.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "test_relay.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = tivra_base::Json;
using P = protocol::SealedPayload;
using fake_claude::ScopedEnv;

constexpr auto kWait = std::chrono::seconds(30);

const std::vector<std::string> kSecrets = {
    "sk-OPENAI-DISTINCT-111", "AIza-GEMINI-DISTINCT-222", "el-ELEVEN-DISTINCT-333", "pplx-PPLX-DISTINCT-444",
    "sk-BAD-DISTINCT-555",    "GOOGLE-CODE-DISTINCT",     "ya29.ACCESS-DISTINCT",   "1//REFRESH-DISTINCT",
    "SLACK-CODE-DISTINCT",    "xoxp-SLACK-DISTINCT",      "SLACK-SECRET-DISTINCT"};

std::string decode_query_value(const std::string& text, const std::string& key) {
  auto q = text.find('?');
  std::string query = q == std::string::npos ? text : text.substr(q + 1);
  for (std::size_t at = 0; at <= query.size();) {
    auto amp = query.find('&', at);
    std::string piece = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (piece.rfind(key + "=", 0) == 0) {
      std::string raw = piece.substr(key.size() + 1), out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return out;
    }
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return {};
}

std::string slurp(const fs::path& p) {
  std::string out;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Standard error goes to a file for the life of the object.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) : path_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const { return slurp(path_); }

 private:
  fs::path path_;
  int saved_ = -1;
};

class ConnectorsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("conn-e2e");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TIVRA_RELAY_URL", relay_.ws_url().c_str(), 1);
    ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
    ::unsetenv("TIVRA_BRIDGE_HOME");
    for (const char* v : {"TIVRA_GITHUB_API_BASE_URL", "TIVRA_GITHUB_WEB_BASE_URL", "TIVRA_OPENAI_BASE_URL", "TIVRA_GEMINI_BASE_URL", "TIVRA_PERPLEXITY_BASE_URL",
                          "TIVRA_ELEVENLABS_BASE_URL", "TIVRA_GOOGLE_AUTH_BASE_URL", "TIVRA_GOOGLE_TOKEN_BASE_URL",
                          "TIVRA_GOOGLE_USERINFO_BASE_URL", "TIVRA_SLACK_BASE_URL"})
      ::setenv(v, fake_.base_url().c_str(), 1);
    ::setenv("TIVRA_DOCS_API_BASE", (fake_.base_url() + "/v1/documents").c_str(), 1);
    ::setenv("TIVRA_GOOGLE_CLIENT_ID", "123-abc.apps.googleusercontent.com", 1);
    ::setenv("TIVRA_GITHUB_CLIENT_ID", "Iv1.device-client", 1);
    ::setenv("TIVRA_GH_DEVICE_SECOND_MS", "20", 1);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (fake_claude::bin_dir().string() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_CLAUDE_SCENARIO_JSON",
             R"({"rules":[{"contains":"--json","stdout":"{\"loggedIn\":true,\"email\":\"me@example.com\",\"subscriptionType\":\"max\"}"}]})",
             1);
    fake_.set_handler([this](const fake_http::Request& r) { return provider(r); });

    auto built = app_state::AppState::build();
    ASSERT_TRUE(built) << built.error();
    state_ = *built;
    options_.services = std::make_shared<const app_state::RequestServices>(rpc_engine::desktop_request_services());
    options_.resend_period = std::chrono::hours(1);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    ASSERT_TRUE(app_state::start_relay_for(state_, io_.get_executor(), options_));
    ASSERT_TRUE(test_relay::TestRelay::wait_for(
        [&] { return relay_.is_registered(state_->keypair.ed25519_public_b64); }, kWait));
  }

  void TearDown() override {
    (void)state_->relay_handle.take();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    state_.reset();
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("FAKE_CLAUDE_SCENARIO_JSON");
    temp_dir_.reset();
  }

  // The fake providers: keys starting "sk-BAD" are refused; Google's token
  // endpoint insists on the verifier that hashes to the challenge it saw.
  fake_http::Response provider(const fake_http::Request& r) {
    auto header = [&](const char* name) { return r.headers.count(name) ? r.headers.at(name) : std::string(); };
    if (r.target == "/v1/models")
      return header("authorization").find("sk-BAD") != std::string::npos ? fake_http::Response{401, "{}"}
                                                                         : fake_http::Response{200, "{}"};
    if (r.target == "/v1beta/models" || r.target == "/v1/user" || r.target == "/v1/me") return {200, "{}"};
    if (r.method == "POST" && r.target == "/token") {
      const auto verifier = decode_query_value(r.body, "code_verifier");
      const auto code = decode_query_value(r.body, "code");
      if ((code != "GOOGLE-CODE-DISTINCT" && code != "GOOGLE-CODE-SECOND") ||
          connectors::oauth::Pkce::challenge_for(verifier) != google_challenge_)
        return {400, R"({"error":"invalid_grant"})"};
      if (code == "GOOGLE-CODE-SECOND")
        return {200, R"({"access_token":"ya29.SECOND-DISTINCT","refresh_token":"1//SECOND-DISTINCT","expires_in":3600})"};
      return {200, R"({"access_token":"ya29.ACCESS-DISTINCT","refresh_token":"1//REFRESH-DISTINCT","expires_in":3600})"};
    }
    if (r.target == "/v1/userinfo") {
      if (header("authorization") == "Bearer ya29.ACCESS-DISTINCT") return {200, R"({"email":"someone@example.com"})"};
      if (header("authorization") == "Bearer ya29.SECOND-DISTINCT") return {200, R"({"email":"other@example.com"})"};
      return {401, "{}"};
    }
    if (r.method == "POST" && r.target == "/v1/documents") return {200, R"({"documentId":"DOC-1"})"};
    if (r.method == "POST" && r.target == "/v1/documents/DOC-1:batchUpdate") return {200, "{}"};
    if (r.target == "/user")
      return header("authorization") == "Bearer ghp_GH-DISTINCT" || header("authorization") == "Bearer gho_DEVICE-DISTINCT"
                 ? fake_http::Response{200, R"({"login":"octo","id":42,"name":"Octo"})"}
                 : fake_http::Response{401, R"({"message":"Bad credentials"})"};
    if (r.target == "/login/device/code")
      return {200, R"({"device_code":"DEV-1","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device","expires_in":60,"interval":1})"};
    if (r.method == "POST" && r.target == "/login/oauth/access_token") {
      ++device_polls_;
      if (device_polls_ == 1) return {400, R"({"error":"authorization_pending"})"};
      if (device_polls_ == 2) return {200, R"({"error":"slow_down"})"};
      return {200, R"({"access_token":"gho_DEVICE-DISTINCT"})"};
    }
    if (r.method == "POST" && r.target == "/api/oauth.v2.access")
      return {200, R"({"ok":true,"authed_user":{"access_token":"xoxp-SLACK-DISTINCT"},"team":{"name":"Acme"}})"};
    return {404, ""};
  }

  void pair_phone() {
    ASSERT_TRUE(phone_.connect(relay_.ws_url(), kWait));
    auto payload = app_state::make_pair_payload(*state_);
    ASSERT_TRUE(payload);
    P init{P::PairInit{state_->keypair.public_b64, phone_.box_public_b64(), "", decode_query_value(payload->url, "nonce")}};
    protocol::Envelope e;
    e.to = state_->keypair.ed25519_public_b64;
    e.ciphertext_b64 = tivra_base::base64_encode(init.to_json());
    e.unsealed = true;
    ASSERT_TRUE(phone_.send(e.to_json()));
    auto ack = next_payload();
    ASSERT_TRUE(ack && std::holds_alternative<P::PairAck>(ack->kind));
    pair_id_ = pair_store::pair_id_for(phone_.routing_key_b64(), state_->keypair.ed25519_public_b64);
  }

  std::optional<P> next_payload() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = phone_.next_frame(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!frame) return std::nullopt;
      auto j = tivra_base::parse_json(*frame);
      if (!j || (*j).value("type", "") != "envelope") continue;
      if (j->contains("mid"))
        (void)phone_.send(Json{{"type", "relay-ack"}, {"to", state_->keypair.ed25519_public_b64},
                               {"mid", (*j)["mid"]}, {"hop", "peer"}}.dump());
      auto plain = phone_.open_from(state_->keypair.public_b64, (*j)["nonce_b64"].get<std::string>(),
                                    (*j)["ciphertext_b64"].get<std::string>());
      if (!plain) continue;
      auto payload = protocol::read_sealed_payload(*plain);
      if (payload) return *payload;
    }
    return std::nullopt;
  }

  // One RPC round trip: the result, or the error text prefixed "ERR:".
  Json rpc(const std::string& method, Json params = Json::object()) {
    const std::string id = "r-" + std::to_string(++requests_);
    auto sealed = phone_.seal_for(state_->keypair.public_b64, P{P::RpcRequest{id, method, params}}.to_json());
    EXPECT_TRUE(sealed);
    protocol::Envelope e = protocol::Envelope::create(state_->keypair.ed25519_public_b64, sealed->nonce_b64,
                                                      sealed->ciphertext_b64);
    EXPECT_TRUE(phone_.send(e.to_json()));
    for (;;) {
      auto reply = next_payload();
      if (!reply) return "ERR:no reply";
      auto* r = std::get_if<P::RpcResponse>(&reply->kind);
      if (!r || r->request_id != id) continue;
      Json out = r->error ? Json("ERR:" + *r->error) : r->result.value_or(Json(nullptr));
      replies_ += tivra_base::dump_compact(out) + "\n";
      return out;
    }
  }

  fs::path bridge_copy(const char* file) {
    return home_ / ".tivra-bridge/connector-tokens" / connectors::token_export::pair_folder_name(phone_.routing_key_b64()) /
           file;
  }

  // One Google sign-in from the phone, start to completion.
  Json connect_google(const std::string& code) {
    Json started = rpc("connector.connect", Json{{"id", "google"}});
    const std::string url = started.value("authorize_url", "");
    google_challenge_ = decode_query_value(url, "code_challenge");
    return rpc("connector.completeOAuth",
               Json{{"id", "google"}, {"code", code}, {"state", decode_query_value(url, "state")}});
  }

  std::size_t requests_to(const std::string& target) {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.target == target ? 1 : 0;
    return n;
  }

  test_relay::TestRelay relay_;
  fake_http::Server fake_;
  phone_sim::PhoneSim phone_;
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
  std::string old_path_;
  std::shared_ptr<app_state::AppState> state_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  app_state::RelayStartOptions options_;
  std::string pair_id_;
  std::string google_challenge_;
  std::string replies_;
  int requests_ = 0;
  std::atomic<int> device_polls_{0};

  // One gh-request round trip.
  protocol::GhResult gh(protocol::GhOp::Kind kind) {
    const std::string id = "g-" + std::to_string(++requests_);
    auto sealed = phone_.seal_for(state_->keypair.public_b64, P{P::GhRequest{id, protocol::GhOp{std::move(kind)}}}.to_json());
    EXPECT_TRUE(sealed);
    EXPECT_TRUE(phone_.send(protocol::Envelope::create(state_->keypair.ed25519_public_b64, sealed->nonce_b64,
                                                       sealed->ciphertext_b64).to_json()));
    for (;;) {
      auto reply = next_payload();
      if (!reply) return protocol::GhResult::err("no reply");
      auto* r = std::get_if<P::GhResponse>(&reply->kind);
      if (!r || r->req_id != id) continue;
      replies_ += r->result.to_json() + "\n";
      return r->result;
    }
  }
};

TEST_F(ConnectorsE2E, PhoneConnectsListsAndDisconnectsWithoutLeakingSecrets) {
  pair_phone();
  StderrCapture err(home_ / "stderr.log");
  const std::string phone_key = phone_.routing_key_b64();
  auto& db = *state_->pair_store;

  // Nothing connected yet, but the agent reports itself signed in.
  Json list = rpc("connector.list", Json{{"any", 1}});
  ASSERT_TRUE(list.is_array()) << list.dump();
  std::string ids;
  for (auto& s : list) ids += s["id"].get<std::string>() + " ";
  EXPECT_EQ(ids, "github google slack claude openai gemini perplexity elevenlabs ");
  EXPECT_EQ(tivra_base::dump_compact(list[3]),
            R"({"id":"claude","label":"Claude plan","auth_kind":"cli","connected":true,"account":"me@example.com","accounts":[],"detail":"max plan"})");

  // Parameter checks come first.
  EXPECT_EQ(rpc("connector.status", Json::array()), "ERR:missing connector id");
  EXPECT_EQ(rpc("connector.status", Json{{"id", "GitHub"}}), "ERR:unknown connector: GitHub");
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "openai"}}), "ERR:ChatGPT (OpenAI) connect needs an api_key");
  EXPECT_EQ(rpc("connector.completeOAuth", Json{{"id", "github"}, {"code", "c"}}),
            "ERR:completeOAuth only applies to Google, Slack or Claude");
  EXPECT_EQ(rpc("connector.remove", Json{{"id", "github"}}), "ERR:E_RPC_METHOD_NOT_SUPPORTED:connector.remove");

  // A key with a line break or NUL inside would break the check's header
  // line: said plainly, no provider asked, nothing kept.
  using namespace std::string_literals;
  const std::size_t asked = fake_.requests().size();
  for (const auto& [id, key] : std::vector<std::pair<std::string, std::string>>{
           {"openai", "sk-OPENAI-DISTINCT-111\r\nX-Injected: 1"},
           {"perplexity", " pplx-PPLX\n-DISTINCT-444 "},
           {"elevenlabs", "el-ELEVEN\0-DISTINCT-333"s}})
    EXPECT_EQ(rpc("connector.connect", Json{{"id", id}, {"api_key", key}}),
              "ERR:That key contains a line break or hidden character. Paste it again on one line.")
        << id;
  EXPECT_EQ(fake_.requests().size(), asked);
  EXPECT_FALSE(connectors::keychain::read_optional("TIVRA_OPENAI_API_KEY"));
  EXPECT_FALSE(connectors::keychain::read_optional("ELEVENLABS_API_KEY"));
  EXPECT_FALSE(*db.get_auth(pair_id_, "perplexity_api_key"));

  // Keys: a refused one stores nothing; accepted ones are kept.
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "openai"}, {"api_key", "sk-BAD-DISTINCT-555"}}),
            "ERR:Couldn't verify that key. Check it and try again.");
  EXPECT_FALSE(connectors::keychain::read_optional("TIVRA_OPENAI_API_KEY"));
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "openai"}, {"api_key", " sk-OPENAI-DISTINCT-111 "}}),
            (Json{{"connected", true}}));
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "gemini"}, {"api_key", "AIza-GEMINI-DISTINCT-222"}}),
            (Json{{"connected", true}}));
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "elevenlabs"}, {"api_key", "el-ELEVEN-DISTINCT-333"}}),
            (Json{{"connected", true}}));
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "perplexity"}, {"api_key", "pplx-PPLX-DISTINCT-444"}}),
            (Json{{"connected", true}}));
  EXPECT_EQ(connectors::keychain::read_optional("TIVRA_OPENAI_API_KEY"), "sk-OPENAI-DISTINCT-111");
  EXPECT_EQ(**connectors::secrets::load(db, state_->keypair, phone_key, state_->keypair.ed25519_public_b64,
                                        "perplexity_api_key"),
            "pplx-PPLX-DISTINCT-444");
  const std::string gemini_target = fake_.requests().back().target;  // the check before perplexity's
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.target.find("DISTINCT"), std::string::npos) << r.target;

  // Google: the address with its pairs in order and an S256 challenge, then
  // a completion that must send the matching verifier, once.
  Json started = rpc("connector.connect", Json{{"id", "google"}});
  ASSERT_EQ(started.value("started", false), true) << started.dump();
  const std::string url = started["authorize_url"];
  EXPECT_TRUE(url.starts_with(fake_.base_url() + "/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com"
                                                 "&redirect_uri=com.googleusercontent.apps.123-abc%3A%2Foauth2redirect"
                                                 "&response_type=code&scope=openid+email+profile+"))
      << url;
  EXPECT_NE(url.find("&code_challenge_method=S256&access_type=offline&prompt=select_account+consent"), std::string::npos);
  EXPECT_EQ(started["callback_scheme"], "com.googleusercontent.apps.123-abc");
  google_challenge_ = decode_query_value(url, "code_challenge");
  const std::string state = decode_query_value(url, "state");
  EXPECT_EQ(google_challenge_.size(), 43u);
  Json done = rpc("connector.completeOAuth", Json{{"id", "google"}, {"code", "GOOGLE-CODE-DISTINCT"}, {"state", state}});
  EXPECT_EQ(done, (Json{{"connected", true}, {"account", "someone@example.com"}}));
  EXPECT_EQ(rpc("connector.completeOAuth", Json{{"id", "google"}, {"code", "GOOGLE-CODE-DISTINCT"}, {"state", state}}),
            "ERR:OAuth state mismatch \u2014 please retry");
  // A start older than ten minutes is refused.
  Json again = rpc("connector.connect", Json{{"id", "google"}});
  const std::string old_state = decode_query_value(again["authorize_url"], "state");
  auto stored = db.get_setting(pair_id_, "google_oauth_state");
  const std::string rest = (**stored).substr((**stored).find(':'));
  ASSERT_TRUE(db.set_setting(pair_id_, "google_oauth_state", std::to_string(std::time(nullptr) - 601) + rest));
  EXPECT_EQ(rpc("connector.completeOAuth", Json{{"id", "google"}, {"code", "GOOGLE-CODE-DISTINCT"}, {"state", old_state}}),
            "ERR:OAuth state mismatch \u2014 please retry");

  // Slack from the phone, with the app's credentials in the keychain.
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "slack"}}), "ERR:Slack isn't set up on this " TIVRA_COMPUTER " yet.");
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_SLACK_CLIENT_ID", "1234.5678"));
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_SLACK_CLIENT_SECRET", "SLACK-SECRET-DISTINCT"));
  Json slack = rpc("connector.connect", Json{{"id", "slack"}});
  EXPECT_EQ(slack["callback_scheme"], "tivra");
  const std::string slack_state = decode_query_value(slack["authorize_url"], "state");
  EXPECT_EQ(rpc("connector.completeOAuth", Json{{"id", "slack"}, {"code", "SLACK-CODE-DISTINCT"}}),
            "ERR:completeOAuth needs a state");
  EXPECT_EQ(rpc("connector.completeOAuth", Json{{"id", "slack"}, {"code", "SLACK-CODE-DISTINCT"}, {"state", slack_state}}),
            (Json{{"connected", true}, {"account", "Acme"}}));

  list = rpc("connector.list");
  std::string connected;
  for (auto& s : list) connected += s["id"].get<std::string>() + "=" + (s["connected"].get<bool>() ? "1" : "0") + " ";
  EXPECT_EQ(connected, "github=0 google=1 slack=1 claude=1 openai=1 gemini=1 perplexity=1 elevenlabs=1 ");
  EXPECT_EQ(list[1]["account"], "someone@example.com");
  EXPECT_EQ(list[2]["account"], "Acme");

  // The bridge holds what the desktop holds, whichever side signed in.
  EXPECT_EQ(slurp(bridge_copy("slack.json")), R"({"token":"xoxp-SLACK-DISTINCT"})");
  EXPECT_NE(slurp(bridge_copy("google.json")).find(R"("token":"ya29.ACCESS-DISTINCT")"), std::string::npos);

  // Removal: rows, keychain items and bridge files go; a second time is fine.
  for (const char* id : {"slack", "google", "openai", "perplexity", "slack"})
    EXPECT_EQ(rpc("connector.disconnect", Json{{"id", id}}), (Json{{"disconnected", true}})) << id;
  EXPECT_FALSE(*db.get_auth(pair_id_, "slack_oauth_token"));
  EXPECT_FALSE(*db.get_setting(pair_id_, "google_accounts"));
  EXPECT_FALSE(*db.get_setting(pair_id_, "google_oauth_state"));
  EXPECT_FALSE(fs::exists(bridge_copy("slack.json")));
  EXPECT_FALSE(fs::exists(bridge_copy("google.json")));
  EXPECT_FALSE(connectors::keychain::read_optional("TIVRA_OPENAI_API_KEY"));
  list = rpc("connector.list");
  EXPECT_EQ(list[1]["connected"], false);
  EXPECT_EQ(list[2]["connected"], false);

  // No secret in any reply or on standard error.
  const std::string log = err.text();
  for (const auto& secret : kSecrets) {
    EXPECT_EQ(replies_.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  (void)gemini_target;
}

TEST_F(ConnectorsE2E, GithubOverTheRelayDeviceSignInAndTokenOperations) {
  pair_phone();
  StderrCapture err(home_ / "stderr.log");
  auto text = [](const protocol::GhResult& r) { return r.to_json(); };
  const fs::path bridge = bridge_copy("github.json");
  EXPECT_EQ(text(gh(protocol::GhOp::AuthStatus{})), R"({"status":"ok","data":{"connected":false}})");
  EXPECT_EQ(text(gh(protocol::GhOp::SetPat{"ghp_WRONG-DISTINCT"})),
            R"({"status":"err","message":"whoami: github status 401: {\"message\":\"Bad credentials\"}"})");

  // A token that would break the header line is refused before GitHub is
  // asked; nothing is stored or copied.
  using namespace std::string_literals;
  const std::size_t asked = requests_to("/user");
  for (const std::string& bad : {"ghp_GH-DISTINCT\r\nX-Injected: 1"s, "ghp_GH-DISTINCT\n"s, "ghp_GH\0-DISTINCT"s})
    EXPECT_EQ(text(gh(protocol::GhOp::SetPat{bad})),
              R"({"status":"err","message":"token contains a line break or NUL character; paste it again on one line"})");
  EXPECT_EQ(requests_to("/user"), asked);
  EXPECT_EQ(text(gh(protocol::GhOp::AuthStatus{})), R"({"status":"ok","data":{"connected":false}})");
  EXPECT_FALSE(fs::exists(bridge));

  // The phone's own sign-out removes the bridge's copy too.
  EXPECT_EQ(text(gh(protocol::GhOp::SetPat{"ghp_GH-DISTINCT"})),
            R"({"status":"ok","data":{"kind":"pat","user":{"login":"octo","id":42,"name":"Octo"}}})");
  EXPECT_EQ(slurp(bridge), R"({"token":"ghp_GH-DISTINCT"})");
  EXPECT_EQ(text(gh(protocol::GhOp::ClearAuth{})), R"({"status":"ok","data":{"cleared":true}})");
  EXPECT_FALSE(fs::exists(bridge));

  // The device flow answers at once and connects in the background.
  Json started = rpc("connector.connect", Json{{"id", "github"}});
  EXPECT_EQ(tivra_base::dump_compact(started),
            R"({"started":true,"github_device":{"user_code":"ABCD-1234","verification_uri":"https://github.com/login/device","interval":1,"expires_in":60}})");
  bool connected = false;
  for (int i = 0; i < 200 && !connected; ++i) {
    Json s = rpc("connector.status", Json{{"id", "github"}});
    connected = s.value("connected", false);
    if (!connected) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(connected);
  EXPECT_EQ(device_polls_.load(), 3);
  EXPECT_EQ(text(gh(protocol::GhOp::AuthStatus{})),
            R"({"status":"ok","data":{"connected":true,"kind":"oauth","user":{"login":"octo","id":42,"name":"Octo"}}})");
  EXPECT_EQ(slurp(bridge), R"({"token":"gho_DEVICE-DISTINCT"})");

  // A personal token saved while the OAuth token exists: the desktop keeps
  // using the OAuth token, and the bridge holds that same one.
  EXPECT_EQ(text(gh(protocol::GhOp::SetPat{"ghp_GH-DISTINCT"})),
            R"({"status":"ok","data":{"kind":"pat","user":{"login":"octo","id":42,"name":"Octo"}}})");
  EXPECT_EQ(text(gh(protocol::GhOp::AuthStatus{})),
            R"({"status":"ok","data":{"connected":true,"kind":"oauth","user":{"login":"octo","id":42,"name":"Octo"}}})");
  EXPECT_EQ(slurp(bridge), R"({"token":"gho_DEVICE-DISTINCT"})");
  EXPECT_EQ(rpc("connector.disconnect", Json{{"id", "github"}}), (Json{{"disconnected", true}}));
  EXPECT_FALSE(fs::exists(bridge));
  EXPECT_EQ(text(gh(protocol::GhOp::AuthStatus{})), R"({"status":"ok","data":{"connected":false}})");

  const std::string log = err.text();
  for (const char* secret : {"ghp_WRONG-DISTINCT", "ghp_GH-DISTINCT", "gho_DEVICE-DISTINCT"}) {
    EXPECT_EQ(replies_.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// The bridge's Google copy holds one account's tokens. Using the token
// rewrites it; removing an account rewrites it for one that remains, and
// removing the last removes it with the pending sign-in state.
TEST_F(ConnectorsE2E, GoogleAccountsRemovedFromThePhoneLeaveNoPlainCopyBehind) {
  pair_phone();
  StderrCapture err(home_ / "stderr.log");
  auto& db = *state_->pair_store;
  const fs::path copy = bridge_copy("google.json");
  auto copied = [&] { return tivra_base::parse_json(slurp(copy)).value_or(Json()); };

  ASSERT_EQ(connect_google("GOOGLE-CODE-DISTINCT"), (Json{{"connected", true}, {"account", "someone@example.com"}}));
  ASSERT_EQ(connect_google("GOOGLE-CODE-SECOND"), (Json{{"connected", true}, {"account", "other@example.com"}}));
  EXPECT_EQ(copied().value("refresh_token", ""), "1//SECOND-DISTINCT");

  // A use of the first (primary) account's token: the copy is now that one.
  Json doc = rpc("terminal.toDoc", Json{{"text", "notes"}});
  ASSERT_EQ(doc.value("ok", false), true) << doc.dump();
  EXPECT_EQ(copied().value("token", ""), "ya29.ACCESS-DISTINCT");
  EXPECT_EQ(copied().value("refresh_token", ""), "1//REFRESH-DISTINCT");

  // A sign-in left pending, then the account in the copy goes: the copy
  // names only the one that remains, and the pending state stays with it.
  Json pending = rpc("connector.connect", Json{{"id", "google"}});
  ASSERT_EQ(pending.value("started", false), true);
  // An account that is not connected (a typo) is said to be so, and
  // nothing changes.
  EXPECT_EQ(rpc("connector.disconnect", Json{{"id", "google"}, {"account", "nobody@example.com"}}),
            "ERR:The Google account nobody@example.com isn't connected.");
  // An account that is not text is bad input, never "every account".
  for (const Json& account : {Json(nullptr), Json(7), Json::array({"someone@example.com"}), Json::object()})
    EXPECT_EQ(rpc("connector.disconnect", Json{{"id", "google"}, {"account", account}}),
              "ERR:google disconnect needs the account as text")
        << account.dump();
  EXPECT_EQ(rpc("connector.status", Json{{"id", "google"}})["accounts"],
            Json::array({"someone@example.com", "other@example.com"}));
  EXPECT_TRUE(*db.get_setting(pair_id_, "google_oauth_state"));
  EXPECT_EQ(copied().value("token", ""), "ya29.ACCESS-DISTINCT");
  EXPECT_EQ(rpc("connector.disconnect", Json{{"id", "google"}, {"account", "someone@example.com"}}),
            (Json{{"disconnected", true}}));
  EXPECT_EQ(copied().value("token", ""), "ya29.SECOND-DISTINCT");
  EXPECT_EQ(copied().value("refresh_token", ""), "1//SECOND-DISTINCT");
  for (const char* gone : {"ya29.ACCESS-DISTINCT", "1//REFRESH-DISTINCT"})
    EXPECT_EQ(slurp(copy).find(gone), std::string::npos) << gone;
  EXPECT_TRUE(*db.get_setting(pair_id_, "google_oauth_state"));
  Json status = rpc("connector.status", Json{{"id", "google"}});
  EXPECT_EQ(status["accounts"], Json::array({"other@example.com"}));

  // Using it again keeps to the remaining account; removing the last one
  // removes the copy and the pending sign-in.
  ASSERT_EQ(rpc("terminal.toDoc", Json{{"text", "more"}}).value("ok", false), true);
  EXPECT_EQ(copied().value("token", ""), "ya29.SECOND-DISTINCT");
  EXPECT_EQ(rpc("connector.disconnect", Json{{"id", "google"}, {"account", "other@example.com"}}),
            (Json{{"disconnected", true}}));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(*db.get_setting(pair_id_, "google_oauth_state"));
  EXPECT_EQ(rpc("connector.status", Json{{"id", "google"}})["connected"], false);
  EXPECT_EQ(rpc("terminal.toDoc", Json{{"text", "after"}}).value("needs_auth", false), true);
  EXPECT_FALSE(fs::exists(copy));
  (void)err;
}

TEST_F(ConnectorsE2E, SignInsWithoutAConfiguredClientSayTheConnectorIsNotSetUp) {
  ::unsetenv("TIVRA_GOOGLE_CLIENT_ID");
  ::setenv("TIVRA_GITHUB_CLIENT_ID", "  ", 1);
  pair_phone();
  StderrCapture err(home_ / "stderr.log");
  const std::string phone_key = phone_.routing_key_b64();
  auto& db = *state_->pair_store;

  EXPECT_EQ(rpc("connector.connect", Json{{"id", "google"}}), "ERR:Google isn't set up on this " TIVRA_COMPUTER " yet.");
  EXPECT_EQ(rpc("connector.connect", Json{{"id", "github"}}), "ERR:GitHub isn't set up on this " TIVRA_COMPUTER " yet.");
  // A completion with a state from an earlier start ends the same way.
  ASSERT_TRUE(db.set_setting(pair_id_, "google_oauth_state", std::to_string(std::time(nullptr)) + ":S1:V1"));
  EXPECT_EQ(rpc("connector.completeOAuth", Json{{"id", "google"}, {"code", "GOOGLE-CODE-DISTINCT"}, {"state", "S1"}}),
            "ERR:Google isn't set up on this " TIVRA_COMPUTER " yet.");
  EXPECT_TRUE(fake_.requests().empty()) << "no provider was asked with a made-up client";

  // Nothing names a client in the bridge's Google file either.
  connectors::google::GoogleTokens tokens{"ya29.ACCESS-DISTINCT", "1//REFRESH-DISTINCT", 3600};
  ASSERT_TRUE(connectors::flows::persist_google_tokens(db, state_->keypair, phone_key,
                                                       state_->keypair.ed25519_public_b64, "someone@example.com", tokens));
  EXPECT_FALSE(fs::exists(home_ / ".tivra-bridge/connector-tokens" /
                          connectors::token_export::pair_folder_name(phone_key) / "google.json"));
  const std::string log = err.text();
  EXPECT_NE(log.find(R"([tivra-connector] Google flow failed: Config("TIVRA_GOOGLE_CLIENT_ID is unset"))"),
            std::string::npos) << log;
  EXPECT_NE(log.find(R"([tivra-connector] GitHub flow failed: Config("TIVRA_GITHUB_CLIENT_ID is unset"))"),
            std::string::npos) << log;
}

}  // namespace
