// The phone's GitHub operations and the device sign-in against a fake
// GitHub (API and web) on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "connectors/github_device.hpp"
#include "connectors/registry.hpp"
#include "crypto/keypair.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fake_http/server.hpp"
#include "gh_auth/gh_auth.hpp"
#include "gh_client/gh_client.hpp"
#include "gh_ops/gh_ops.hpp"
#include "pair_store/database.hpp"
#include "protocol/gh.hpp"
#include "protocol/sealed_payload.hpp"

namespace {
namespace fs = std::filesystem;

// A sign-in that no newer one replaces.
struct UnreplacedDeviceFlow final : connectors::github_device::FlowTurn {
  bool current() override { return true; }
  bool sleep(std::chrono::steady_clock::duration wait) override {
    std::this_thread::sleep_for(wait);
    return true;
  }
  bool keep_if_current(const std::function<void()>& keep) override {
    keep();
    return true;
  }
};
using fake_claude::ScopedEnv;
using Json = tivra_base::Json;
using protocol::GhOp;
using protocol::GhResult;

std::string result_text(const GhResult& r) { return tivra_base::dump_compact(r.to_json_value()); }

class GitHub : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = *pair_store::Database::open(tmp_.path() / "sessions.db");
    identity_ = crypto::KeyPair::generate();
    server_.set_handler([this](const fake_http::Request& r) { return github(r); });
  }

  fake_http::Response github(const fake_http::Request& r) {
    auto auth = r.headers.count("authorization") ? r.headers.at("authorization") : "";
    if (r.target == "/user") {
      if (auth == "Bearer ghp_GOOD-DISTINCT" || auth == "Bearer gho_OAUTH-DISTINCT")
        return {200, R"({"login":"octo","id":42,"name":null,"plan":"free"})"};
      if (auth == "Bearer ghp_BROKEN-DISTINCT") return {500, "oops"};
      return {401, R"({"message":"Bad credentials for )" + auth.substr(std::min<std::size_t>(7, auth.size())) + R"("})"};
    }
    if (r.target.rfind("/user/repos", 0) == 0)
      return {200, R"([{"full_name":"octo/a","private":true,"default_branch":"main","description":null,"x":1}])"};
    if (r.target == "/login/oauth/access_token" && r.method == "POST") {
      if (r.body.find("device_code") != std::string::npos) return poll_reply();
      if (r.body.find("\"code\":\"GOOD-CODE\"") != std::string::npos) return {200, R"({"access_token":"gho_OAUTH-DISTINCT"})"};
      if (r.body.find("\"code\":\"WHOAMI-FAILS\"") != std::string::npos) return {200, R"({"access_token":"gho_REFUSED"})"};
      return {200, R"({"error":"bad_verification_code","error_description":"The code passed is incorrect"})"};
    }
    if (r.target == "/login/device/code")
      return {200, R"({"device_code":"DEV-1","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device","expires_in":900,"interval":0})"};
    return {404, ""};
  }

  fake_http::Response poll_reply() {
    ++polls_;
    if (polls_ == 1) return {400, R"({"error":"authorization_pending"})"};
    if (polls_ == 2) return {200, R"({"error":"slow_down"})"};
    return {200, R"({"access_token":"gho_DEVICE-DISTINCT","token_type":"bearer"})"};
  }

  GhResult op(GhOp::Kind kind) { return gh_ops::dispatch_gh_op(db_, identity_, phone_, GhOp{std::move(kind)}); }

  fake_claude::TempDir tmp_;
  fake_http::Server server_;
  ScopedEnv api_{"TIVRA_GITHUB_API_BASE_URL", server_.base_url()};
  ScopedEnv web_{"TIVRA_GITHUB_WEB_BASE_URL", server_.base_url()};
  ScopedEnv bridge_{"TIVRA_BRIDGE_HOME", (tmp_.path() / "bridge").string()};
  std::shared_ptr<pair_store::Database> db_;
  crypto::KeyPair identity_;
  std::string phone_ = "phone+key/1=";
  int polls_ = 0;
};

TEST_F(GitHub, TokenOperationsAnswerAsSpecifiedAndNeverEchoSecrets) {
  EXPECT_EQ(result_text(op(GhOp::AuthStatus{})), R"({"status":"ok","data":{"connected":false}})");
  EXPECT_EQ(result_text(op(GhOp::ListRepos{1})), R"({"status":"err","message":"not connected to GitHub"})");

  auto refused = op(GhOp::SetPat{"ghp_BAD-DISTINCT"});
  EXPECT_EQ(result_text(refused),
            R"({"status":"err","message":"whoami: github status 401: {\"message\":\"Bad credentials for <redacted>\"}"})");
  EXPECT_FALSE(*gh_auth::load_token(*db_, identity_, phone_, identity_.ed25519_public_b64));

  EXPECT_EQ(result_text(op(GhOp::SetPat{"ghp_GOOD-DISTINCT"})),
            R"({"status":"ok","data":{"kind":"pat","user":{"login":"octo","id":42,"name":null}}})");
  EXPECT_EQ(result_text(op(GhOp::AuthStatus{})),
            R"({"status":"ok","data":{"connected":true,"kind":"pat","user":{"login":"octo","id":42,"name":null}}})");
  EXPECT_EQ(result_text(op(GhOp::ListRepos{0})),
            R"({"status":"ok","data":{"page":0,"repos":[{"full_name":"octo/a","private":true,"default_branch":"main","description":null}]}})");
  EXPECT_EQ(server_.requests().back().target,
            "/user/repos?per_page=30&page=0&sort=updated&affiliation=owner,collaborator,organization_member");
  EXPECT_EQ(server_.requests().back().headers.at("x-github-api-version"), "2022-11-28");

  // A stored token GitHub now refuses reads as invalid; a server error is an error.
  ASSERT_TRUE(gh_auth::store_pat(*db_, identity_, phone_, identity_.ed25519_public_b64, "ghp_REVOKED-DISTINCT"));
  EXPECT_EQ(result_text(op(GhOp::AuthStatus{})),
            R"({"status":"ok","data":{"connected":false,"kind":"pat","reason":"token_invalid"}})");
  ASSERT_TRUE(gh_auth::store_pat(*db_, identity_, phone_, identity_.ed25519_public_b64, "ghp_BROKEN-DISTINCT"));
  EXPECT_EQ(result_text(op(GhOp::AuthStatus{})), R"({"status":"err","message":"whoami: github status 500: oops"})");

  EXPECT_EQ(result_text(op(GhOp::ClearAuth{})), R"({"status":"ok","data":{"cleared":true}})");
  EXPECT_EQ(result_text(op(GhOp::AuthStatus{})), R"({"status":"ok","data":{"connected":false}})");
}

TEST_F(GitHub, ManagedInstallStateIsSingleUseAndOnlyVerifiedTokensAreStored) {
  {
    ScopedEnv id("TIVRA_GH_APP_CLIENT_ID", nullptr);
    EXPECT_EQ(result_text(op(GhOp::StartManagedInstall{})),
              R"({"status":"err","message":"managed install not configured: TIVRA_GH_APP_CLIENT_ID is unset"})");
  }
  ScopedEnv id("TIVRA_GH_APP_CLIENT_ID", "Iv1.abc");
  ScopedEnv secret("TIVRA_GH_APP_CLIENT_SECRET", "APP-SECRET-DISTINCT");
  ScopedEnv slug("TIVRA_GH_APP_SLUG", "tivra-app");
  auto start = [&] {
    auto r = op(GhOp::StartManagedInstall{});
    auto data = std::get<GhResult::Ok>(r.kind).data;
    EXPECT_NE(data["install_url"].get<std::string>().find("/apps/tivra-app/installations/new?client_id=Iv1.abc&state="),
              std::string::npos);
    return data["state"].get<std::string>();
  };

  std::string state = start();
  auto bad_code = op(GhOp::CompleteManagedInstall{"NOPE", state, 7});
  EXPECT_EQ(result_text(bad_code),
            R"J({"status":"err","message":"exchange_oauth_code: github status 400: oauth error: bad_verification_code (The code passed is incorrect)"})J");
  const auto before = server_.requests().size();
  EXPECT_EQ(result_text(op(GhOp::CompleteManagedInstall{"GOOD-CODE", state, std::nullopt})),
            R"({"status":"err","message":"invalid or expired oauth state"})");  // used up
  EXPECT_EQ(server_.requests().size(), before);  // GitHub was not asked

  state = start();
  auto unverified = op(GhOp::CompleteManagedInstall{"WHOAMI-FAILS", state, std::nullopt});
  EXPECT_TRUE(result_text(unverified).find("whoami after install: github status 401") != std::string::npos);
  EXPECT_FALSE(*gh_auth::load_token(*db_, identity_, phone_, identity_.ed25519_public_b64));

  state = start();
  EXPECT_EQ(result_text(op(GhOp::CompleteManagedInstall{"GOOD-CODE", state, std::nullopt})),
            R"({"status":"ok","data":{"kind":"oauth","user":{"login":"octo","id":42,"name":null}}})");
  const auto exchange = server_.requests()[server_.requests().size() - 2];
  EXPECT_EQ(exchange.body, R"({"client_id":"Iv1.abc","client_secret":"APP-SECRET-DISTINCT","code":"GOOD-CODE"})");
  ASSERT_TRUE(gh_auth::store_pat(*db_, identity_, phone_, identity_.ed25519_public_b64, "ghp_GOOD-DISTINCT"));
  EXPECT_NE(result_text(op(GhOp::AuthStatus{})).find(R"("kind":"oauth")"), std::string::npos);
}

// GitHub's error bodies (up to 8 MiB) reach the phone as an excerpt, its
// beginning and end, with no secret in it (not even one the cut crosses),
// in a reply that fits in one message.
TEST_F(GitHub, AMegabyteErrorBodyReachesThePhoneAsAScrubbedExcerpt) {
  ScopedEnv id("TIVRA_GH_APP_CLIENT_ID", "Iv1.abc");
  ScopedEnv secret("TIVRA_GH_APP_CLIENT_SECRET", "APP-SECRET-DISTINCT");
  ScopedEnv slug("TIVRA_GH_APP_SLUG", "tivra-app");
  const std::string code = "CODE-DISTINCT-7";
  server_.set_handler([&](const fake_http::Request& r) -> fake_http::Response {
    std::string quoted = r.target.starts_with("/login/") ? "APP-SECRET-DISTINCT " + code : "";
    if (auto auth = r.headers.find("authorization"); auth != r.headers.end()) quoted = auth->second.substr(7);
    // A secret at the start, one across the excerpt's cut, one at the end.
    std::string body = "BODY-START " + quoted;
    body.resize(2040, ' ');
    body += quoted + std::string(1 << 20, 'm') + quoted + " BODY-END";
    return {502, body};
  });
  auto check = [&](const GhResult& r, const std::string& prefix) {
    SCOPED_TRACE(prefix);
    const std::string text = result_text(r);
    ASSERT_TRUE(std::holds_alternative<GhResult::Err>(r.kind)) << text.substr(0, 200);
    const std::string& message = std::get<GhResult::Err>(r.kind).message;
    EXPECT_TRUE(message.starts_with(prefix + "github status 502: BODY-START ")) << message.substr(0, 200);
    EXPECT_TRUE(message.ends_with(" BODY-END")) << message.substr(message.size() - 200);
    EXPECT_NE(message.find(" bytes left out]"), std::string::npos);
    EXPECT_LT(message.size(), prefix.size() + 4200);
    for (const char* fragment : {"ghp_", "DISTINCT", "CODE-"}) EXPECT_EQ(message.find(fragment), std::string::npos);
    const auto reply = protocol::SealedPayload{protocol::SealedPayload::GhResponse{"gh-1", r}}.to_json();
    EXPECT_LE(reply.size(), 65536u);
  };
  check(op(GhOp::SetPat{"ghp_GOOD-DISTINCT"}), "whoami: ");
  ASSERT_TRUE(gh_auth::store_pat(*db_, identity_, phone_, identity_.ed25519_public_b64, "ghp_GOOD-DISTINCT"));
  check(op(GhOp::AuthStatus{}), "whoami: ");
  check(op(GhOp::ListRepos{1}), "list_repos: ");
  const auto state = std::get<GhResult::Ok>(op(GhOp::StartManagedInstall{}).kind).data["state"].get<std::string>();
  check(op(GhOp::CompleteManagedInstall{code, state, std::nullopt}), "exchange_oauth_code: ");
}

TEST_F(GitHub, DeviceFlowPollsThroughPendingAndSlowDownToAToken) {
  auto started = connectors::github_device::start_device_against(server_.base_url(), "Iv1.client");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->user_code, "ABCD-1234");
  connectors::github_device::PollerInputs in;
  in.db = db_;
  in.identity = identity_;
  in.phone_key = phone_;
  in.desktop_key = identity_.ed25519_public_b64;
  in.client_id = "Iv1.client";
  in.web_base = server_.base_url();
  in.device_code = started->device_code;
  in.interval = started->interval;
  in.expires_in = started->expires_in;
  in.second = std::chrono::milliseconds(10);
  UnreplacedDeviceFlow alone;
  ASSERT_TRUE(connectors::github_device::poll_for_token(in, alone));
  EXPECT_EQ(polls_, 3);
  auto token = gh_auth::load_token(*db_, identity_, phone_, identity_.ed25519_public_b64);
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->token, "gho_DEVICE-DISTINCT");
  EXPECT_TRUE(connectors::status_of(*db_, phone_, identity_.ed25519_public_b64, connectors::ConnectorId::Github).connected);
  EXPECT_EQ(server_.requests().back().body,
            "client_id=Iv1.client&device_code=DEV-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");

  // Pending until the code expires: two polls (at once, after one
  // interval), then the end at the deadline, nothing stored.
  ASSERT_TRUE(gh_auth::clear(*db_, identity_, phone_, identity_.ed25519_public_b64));
  fake_http::Server pending;
  pending.script("POST", "/login/oauth/access_token", {{200, R"({"error":"authorization_pending"})"}});
  in.web_base = pending.base_url();
  in.second = std::chrono::milliseconds(100);
  in.interval = 5;
  in.expires_in = 10;
  auto expired = connectors::github_device::poll_for_token(in, alone);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind, connectors::github_device::GhDeviceError::Kind::Expired);
  // Two polls on an idle machine (at once and after one interval); a slow
  // first reply may leave room for only one before the deadline.
  EXPECT_GE(pending.requests().size(), 1u);
  EXPECT_LE(pending.requests().size(), 2u);
  EXPECT_FALSE(*gh_auth::load_token(*db_, identity_, phone_, identity_.ed25519_public_b64));
}

// The device-code reply: three texts required, the two counts optional.
TEST(GitHubDevice, DeviceCodeReplies) {
  namespace gd = connectors::github_device;
  const std::string texts = R"("device_code":"D","user_code":"U","verification_uri":"https://github.com/login/device")";
  struct Row {
    std::string members;
    std::uint64_t expires_in, interval;
    std::string refusal;  // the Decode text, empty when read
  };
  const Row rows[] = {
      {texts + R"(,"expires_in":900,"interval":7,"extra":[1])", 900, 7, ""},
      {texts + R"(,"expires_in":900,"interval":0)", 900, 0, ""},  // the poller waits at least 5 s
      {texts + R"(,"expires_in":900)", 900, 5, ""},
      {texts + R"(,"interval":7)", 0, 7, ""},
      {texts, 0, 5, ""},
      {R"("device_code":"D","verification_uri":"https://github.com/login/device","expires_in":9,"interval":5)", 0, 0,
       "missing field `user_code`"},
      {texts + R"(,"interval":"5")", 0, 0, "invalid type for `interval`, expected an unsigned integer"},
      {texts + R"(,"expires_in":-1)", 0, 0, "invalid type for `expires_in`, expected an unsigned integer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.members);
    auto read = gd::parse_device_start("{" + row.members + "}");
    if (!row.refusal.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, gd::GhDeviceError::Kind::Decode);
      EXPECT_EQ(read.error().text, row.refusal);
      continue;
    }
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->user_code, "U");
    EXPECT_EQ(read->expires_in, row.expires_in);
    EXPECT_EQ(read->interval, row.interval);
  }
  EXPECT_EQ(gd::parse_device_start("[]").error().kind, gd::GhDeviceError::Kind::Decode);

  // A code that came without its lifetime is expired: the poller ends
  // without asking GitHub.
  fake_http::Server github;
  gd::PollerInputs in;
  in.web_base = github.base_url();
  in.device_code = "D";
  in.expires_in = gd::parse_device_start("{" + texts + "}")->expires_in;
  UnreplacedDeviceFlow alone;
  auto ended = gd::poll_for_token(in, alone);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, gd::GhDeviceError::Kind::Expired);
  EXPECT_TRUE(github.requests().empty());
}

TEST(GitHubDevice, PollRepliesAndSteps) {
  namespace gd = connectors::github_device;
  std::uint64_t interval = 5;
  EXPECT_TRUE(std::holds_alternative<gd::Continue>(gd::terminal_from_outcome(gd::SlowDown{}, interval)));
  EXPECT_EQ(interval, 10u);
  auto expired = gd::terminal_from_outcome(gd::OAuthErrorText{"expired_token"}, interval);
  EXPECT_EQ(std::get<gd::GhDeviceError>(expired).kind, gd::GhDeviceError::Kind::Expired);
  EXPECT_EQ(gd::parse_token_poll("{}").error().kind, gd::GhDeviceError::Kind::NoAccessToken);
  EXPECT_TRUE(std::holds_alternative<gd::OAuthErrorText>(*gd::parse_token_poll(R"({"error":""})")));
  EXPECT_EQ(gd::parse_token_poll("nope").error().kind, gd::GhDeviceError::Kind::Decode);
}

}  // namespace
