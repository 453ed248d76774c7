// The outside services against loopback fakes: the API-key checks, Google's
// address, exchange and refresh, and Slack from the window through the
// browser opener and the loopback listener.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "connectors/api_keys.hpp"
#include "connectors/flows.hpp"
#include "connectors/google.hpp"
#include "connectors/keychain.hpp"
#include "connectors/oauth.hpp"
#include "connectors/secrets.hpp"
#include "connectors/loopback.hpp"
#include "connectors/slack.hpp"
#include "connectors/text_util.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fake_http/server.hpp"
#include "fixture.hpp"
#include "tivra_base/json.hpp"

namespace {
using namespace connectors_test;
using fake_claude::ScopedEnv;
namespace ak = connectors::api_keys;

std::string query_value(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  std::size_t at = 0;
  while (at <= query.size()) {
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

class Providers : public ConnectorFixture {};

TEST_F(Providers, KeyChecksSendTheTrimmedKeyInAHeaderAndReadTheStatus) {
  fake_http::Server server;
  ScopedEnv o("TIVRA_OPENAI_BASE_URL", server.base_url());
  ScopedEnv g("TIVRA_GEMINI_BASE_URL", server.base_url());
  ScopedEnv p("TIVRA_PERPLEXITY_BASE_URL", server.base_url());
  ScopedEnv e("TIVRA_ELEVENLABS_BASE_URL", server.base_url());
  server.script("GET", "/v1/models", {{401, "{}"}, {429, "{}"}, {200, "{}"}});
  server.script("GET", "/v1beta/models", {{400, "{}"}, {403, "{}"}, {402, "{}"}, {200, "{}"}});
  server.script("GET", "/v1/me", {{200, "{}"}});
  server.script("GET", "/v1/user", {{500, "{}"}});

  EXPECT_EQ(ak::validate_key(ak::Provider::OpenAi, "  ").error().message(), "empty api key");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(ak::validate_key(ak::Provider::OpenAi, " sk-A ").error().message(),
            "api key rejected by OpenAI (check it's correct and active)");
  EXPECT_EQ(server.requests().back().headers.at("authorization"), "Bearer sk-A");
  EXPECT_EQ(ak::validate_key(ak::Provider::OpenAi, "sk-A").error().message(),
            "couldn't reach OpenAI to verify the key: status 429");
  EXPECT_TRUE(ak::validate_key(ak::Provider::OpenAi, "sk-A"));

  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ak::validate_key(ak::Provider::Gemini, "AIza-GEMINI-DISTINCT").error().message(),
              "api key rejected by Google AI (check it's correct and active)");
  EXPECT_EQ(ak::validate_key(ak::Provider::Gemini, "AIza-GEMINI-DISTINCT").error().message(),
            "couldn't reach Google AI to verify the key: status 402");
  EXPECT_TRUE(ak::validate_key(ak::Provider::Gemini, "AIza-GEMINI-DISTINCT"));
  const auto gemini = server.requests().back();
  EXPECT_EQ(gemini.target, "/v1beta/models");  // never in the query
  EXPECT_EQ(gemini.headers.at("x-goog-api-key"), "AIza-GEMINI-DISTINCT");

  EXPECT_TRUE(ak::validate_key(ak::Provider::Perplexity, "pplx-1"));
  EXPECT_EQ(ak::validate_key(ak::Provider::ElevenLabs, "el-1").error().message(),
            "couldn't reach ElevenLabs to verify the key: status 500");
  EXPECT_EQ(server.requests().back().headers.at("xi-api-key"), "el-1");
  for (const auto& r : server.requests()) EXPECT_EQ(r.headers.at("user-agent"), "tivra-desktop");

  // An unreachable provider never echoes the key.
  ScopedEnv down("TIVRA_GEMINI_BASE_URL", "http://127.0.0.1:1");
  auto unreachable = ak::validate_key(ak::Provider::Gemini, "AIza-GEMINI-DISTINCT");
  EXPECT_TRUE(unreachable.error().message().starts_with("couldn't reach Google AI to verify the key: "));
  EXPECT_EQ(unreachable.error().message().find("AIza-GEMINI-DISTINCT"), std::string::npos);
}

TEST_F(Providers, KeyConnectorsStoreOnlyAcceptedKeys) {
  fake_http::Server server;
  ScopedEnv o("TIVRA_OPENAI_BASE_URL", server.base_url());
  ScopedEnv p("TIVRA_PERPLEXITY_BASE_URL", server.base_url());
  server.script("GET", "/v1/models", {{401, "{}"}, {200, "{}"}});
  server.script("GET", "/v1/me", {{402, "{}"}, {200, "{}"}});
  EXPECT_EQ(connectors::flows::connect_key(connectors::ConnectorId::Openai, "sk-x").error().kind,
            connectors::flows::FlowError::Kind::Exchange);
  EXPECT_FALSE(connectors::keychain::read_optional("TIVRA_OPENAI_API_KEY"));
  ASSERT_TRUE(connectors::flows::connect_key(connectors::ConnectorId::Openai, "  sk-x  "));
  EXPECT_EQ(connectors::keychain::read_optional("TIVRA_OPENAI_API_KEY"), "sk-x");

  auto refused = connectors::flows::connect_perplexity(*db_, identity_, phone_key_, desktop_key_, "pplx-1");
  EXPECT_EQ(refused.error().message(), "couldn't reach Perplexity to verify the key: status 402");
  EXPECT_FALSE(*db_->get_auth(pair_id_, "perplexity_api_key"));
  ASSERT_TRUE(connectors::flows::connect_perplexity(*db_, identity_, phone_key_, desktop_key_, " pplx-1 "));
  EXPECT_EQ(**connectors::secrets::load(*db_, identity_, phone_key_, desktop_key_, "perplexity_api_key"), "pplx-1");
  EXPECT_EQ((*db_->get_auth(pair_id_, "perplexity_api_key"))->meta, "api-key");

  // Trimmed at the ends only: a line break or NUL inside is refused before
  // the provider is asked, and the stored keys stay as they were.
  const auto asked = server.requests().size();
  using namespace std::string_literals;
  for (const std::string& bad : {"sk-y\r\nX-Injected: 1"s, " sk-y\nz "s, "sk-y\0z"s}) {
    auto key = connectors::flows::connect_key(connectors::ConnectorId::Openai, bad);
    EXPECT_EQ(key.error().message(), "api key contains a line break or NUL character");
    auto pplx = connectors::flows::connect_perplexity(*db_, identity_, phone_key_, desktop_key_, bad);
    EXPECT_EQ(pplx.error().message(), "api key contains a line break or NUL character");
  }
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(connectors::keychain::read_optional("TIVRA_OPENAI_API_KEY"), "sk-x");
  EXPECT_EQ(**connectors::secrets::load(*db_, identity_, phone_key_, desktop_key_, "perplexity_api_key"), "pplx-1");
}

TEST_F(Providers, GoogleAddressExchangeAndScrubbing) {
  fake_http::Server server;
  ScopedEnv a("TIVRA_GOOGLE_AUTH_BASE_URL", server.base_url());
  const std::string url = connectors::google::build_authorize_url("123-abc.apps.googleusercontent.com",
                                                                  "com.googleusercontent.apps.123-abc:/oauth2redirect",
                                                                  {"openid", "email"}, "st", "ch");
  EXPECT_EQ(url, server.base_url() +
                     "/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com&redirect_uri=com."
                     "googleusercontent.apps.123-abc%3A%2Foauth2redirect&response_type=code&scope=openid+email&state="
                     "st&code_challenge=ch&code_challenge_method=S256&access_type=offline&prompt=select_account+consent");
  EXPECT_EQ(connectors::google::callback_scheme("123-abc.apps.googleusercontent.com"),
            "com.googleusercontent.apps.123-abc");

  server.script("POST", "/token",
                {{400, R"({"error":"invalid_grant","echo":"CODE-DISTINCT SECRET-DISTINCT"})"},
                 {200, R"({"access_token":"ya29.a","refresh_token":"1//r","expires_in":3599.5})"},
                 {200, R"({"token_type":"Bearer"})"},
                 {200, "not json"}});
  const std::string token_url = server.base_url() + "/token";
  auto bad = connectors::google::exchange_code_against(token_url, "cid", "SECRET-DISTINCT", "r:/cb", "CODE-DISTINCT", "ver");
  EXPECT_EQ(bad.error().message(),
            R"(token exchange failed: status 400: {"error":"invalid_grant","echo":"<redacted-code> <redacted>"})");
  auto ok = connectors::google::exchange_code_against(token_url, "cid", std::nullopt, "r:/cb", "c", "ver");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->refresh_token, "1//r");
  EXPECT_FALSE(ok->expires_in);
  EXPECT_EQ(server.requests().back().body,
            "grant_type=authorization_code&code=c&client_id=cid&redirect_uri=r%3A%2Fcb&code_verifier=ver");
  EXPECT_EQ(connectors::google::exchange_code_against(token_url, "cid", std::nullopt, "r", "c", "v").error().message(),
            "no access_token in token response");
  EXPECT_TRUE(connectors::google::exchange_code_against(token_url, "cid", std::nullopt, "r", "c", "v")
                  .error().message().starts_with("decode: "));
}

TEST_F(Providers, GoogleDueTokenRefreshesOnceForManyCallers) {
  fake_http::Server server;
  ScopedEnv t("TIVRA_GOOGLE_TOKEN_BASE_URL", server.base_url());
  ScopedEnv c("TIVRA_GOOGLE_CLIENT_ID", "123-abc.apps.googleusercontent.com");
  ScopedEnv b("TIVRA_BRIDGE_HOME", (home_ / "bridge").string());
  fake_http::Response fresh{200, R"({"access_token":"ya29.NEW","expires_in":3600})"};
  fresh.delay = std::chrono::milliseconds(300);
  server.script("POST", "/token", {fresh});

  connectors::google::GoogleTokens tokens{"ya29.OLD", "1//REFRESH-DISTINCT", 0};
  ASSERT_TRUE(connectors::flows::persist_google_tokens(*db_, identity_, phone_key_, desktop_key_, "a@x.com", tokens));
  EXPECT_TRUE(connectors::google_token_due(*db_, pair_id_, "a@x.com"));
  std::vector<std::string> got(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&, i] {
      auto r = connectors::valid_google_access_token_primary(*db_, identity_, phone_key_, desktop_key_);
      got[i] = r && *r ? **r : (r ? "none" : r.error().message());
    });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, "ya29.NEW");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body,
            "grant_type=refresh_token&refresh_token=1%2F%2FREFRESH-DISTINCT&client_id=123-abc.apps.googleusercontent.com");
  EXPECT_FALSE(connectors::google_token_due(*db_, pair_id_, "a@x.com"));

  // The bridge copy carries the authorized-user object.
  auto exported = tivra_base::parse_json(slurp(home_ / "bridge/connector-tokens/ab__cd__/google.json"));
  ASSERT_TRUE(exported);
  EXPECT_EQ((*exported)["token"], "ya29.NEW");
  EXPECT_EQ((*exported)["refresh_token"], "1//REFRESH-DISTINCT");
  EXPECT_EQ((*exported)["token_uri"], server.base_url() + "/token");
  EXPECT_EQ((*exported)["scopes"].size(), 9u);

  // Expiry edges: 300 s ahead is due, 301 s is not; junk is due. The edge
  // is one whole second, so a check that straddled a tick of the clock (on
  // a loaded machine) is taken again.
  auto due_with = [&](const std::function<std::string(std::uint64_t)>& value_at) {
    for (int attempt = 0;; ++attempt) {
      const auto now = connectors::text::now_unix();
      const std::string value = value_at(now);
      EXPECT_TRUE(db_->set_setting(pair_id_, "google_access_expiry::a@x.com", value));
      const bool due = connectors::google_token_due(*db_, pair_id_, "a@x.com");
      if (connectors::text::now_unix() == now || attempt == 5) return std::pair{value, due};
    }
  };
  const std::vector<std::pair<std::function<std::string(std::uint64_t)>, bool>> edges{
      {[](std::uint64_t now) { return std::to_string(now + 300); }, true},
      {[](std::uint64_t now) { return std::to_string(now + 301); }, false},
      {[](std::uint64_t) { return std::string("-5"); }, true},
      {[](std::uint64_t) { return std::string("soon"); }, true}};
  for (const auto& [value_at, due] : edges) {
    const auto [value, got] = due_with(value_at);
    EXPECT_EQ(got, due) << value;
  }

  ASSERT_TRUE(db_->delete_auth(pair_id_, "google_oauth_refresh::a@x.com"));
  auto none = connectors::valid_google_access_token(*db_, identity_, phone_key_, desktop_key_, "a@x.com");
  EXPECT_EQ(none.error().message(),
            "google access token expired and no refresh token is stored \u2014 reconnect Google");
}

TEST_F(Providers, SlackFromTheWindowThroughTheBrowserAndLoopback) {
  fake_http::Server slack;
  std::atomic<int> exchanges{0};
  slack.set_handler([&](const fake_http::Request& r) {
    if (r.method == "GET" && r.target.rfind("/oauth/v2/authorize", 0) == 0) {
      fake_http::Response redirect{302, ""};
      redirect.headers.emplace_back("Location", query_value(r.target, "redirect_uri") +
                                                    "?code=SLACK-CODE-DISTINCT&state=" + query_value(r.target, "state"));
      return redirect;
    }
    if (r.method == "POST" && r.target == "/api/oauth.v2.access") {
      ++exchanges;
      return fake_http::Response{200, R"({"ok":true,"authed_user":{"access_token":"xoxp-SLACK-DISTINCT"},"team":{"name":"Acme"}})"};
    }
    return fake_http::Response{404, ""};
  });
  const auto bin = home_ / "bin";
  fs::create_directories(bin);
  write_script(bin / "xdg-open",
               "#!/usr/bin/env python3\nimport sys, urllib.request\n"
               "open(sys.argv[0] + '.page', 'wb').write(urllib.request.urlopen(sys.argv[1], timeout=30).read())\n");
  const std::string old_path = std::getenv("PATH");
  ScopedEnv path("PATH", bin.string() + ":" + old_path);
  ScopedEnv base("TIVRA_SLACK_BASE_URL", slack.base_url());
  ScopedEnv id("TIVRA_SLACK_CLIENT_ID", "1234.5678");
  ScopedEnv bridge("TIVRA_BRIDGE_HOME", (home_ / "bridge").string());
  {
    ScopedEnv no_secret("TIVRA_SLACK_CLIENT_SECRET", nullptr);
    EXPECT_EQ(connectors::flows::connect_slack(*db_, identity_, phone_key_, desktop_key_).error().message(),
              "TIVRA_SLACK_CLIENT_SECRET is required for Slack");
    EXPECT_TRUE(slack.requests().empty());
  }
  ScopedEnv secret("TIVRA_SLACK_CLIENT_SECRET", "SLACK-SECRET-DISTINCT");
  auto name = connectors::flows::connect_slack(*db_, identity_, phone_key_, desktop_key_, std::chrono::seconds(60));
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "Acme");
  EXPECT_EQ(slurp(bin / "xdg-open.page"), std::string(connectors::loopback::kSuccessPage));
  EXPECT_EQ(exchanges.load(), 1);
  const auto authorize = slack.requests().front().target;
  EXPECT_NE(authorize.find("user_scope=channels%3Ahistory%2Cchannels%3Aread%2C"), std::string::npos);
  EXPECT_EQ(**connectors::secrets::load(*db_, identity_, phone_key_, desktop_key_, "slack_oauth_token"),
            "xoxp-SLACK-DISTINCT");
  EXPECT_EQ(**db_->get_setting(pair_id_, "slack_team_name"), "Acme");
  EXPECT_EQ(slurp(home_ / "bridge/connector-tokens/ab__cd__/slack.json"), R"({"token":"xoxp-SLACK-DISTINCT"})");
  EXPECT_FALSE(*db_->get_setting(pair_id_, "slack_oauth_state"));  // consumed
}

TEST(SlackReplies, ParsingAndScrubbing) {
  namespace s = connectors::slack;
  EXPECT_EQ(s::parse_oauth_response(R"({"ok":false})").error().message(), "slack api error: unknown_error");
  EXPECT_EQ(s::parse_oauth_response(R"({"ok":false,"error":"invalid_code"})").error().message(),
            "slack api error: invalid_code");
  EXPECT_EQ(s::parse_oauth_response(R"({"ok":true,"authed_user":{}})").error().message(),
            "no user token in oauth response");
  auto g = s::parse_oauth_response(R"({"ok":true,"authed_user":{"access_token":"t"},"team":{"id":"T1"}})");
  EXPECT_EQ(g->access_token, "t");
  EXPECT_FALSE(g->team_name);
  EXPECT_TRUE(s::parse_oauth_response("nope").error().message().starts_with("decode: "));
  EXPECT_EQ(s::scrub("a SEC b CODE", "SEC", "CODE"), "a <redacted> b <redacted-code>");
  EXPECT_EQ(s::build_authorize_url("cid", "http://x/cb", {"a:b", "c:d"}, "st").substr(
                s::build_authorize_url("cid", "http://x/cb", {"a:b", "c:d"}, "st").find('?')),
            "?client_id=cid&user_scope=a%3Ab%2Cc%3Ad&redirect_uri=http%3A%2F%2Fx%2Fcb&state=st");
}

TEST(SpeechText, TruncationAtSentenceEnds) {
  EXPECT_EQ(ak::truncate_for_tts(std::string(600, 'a')), std::make_pair(std::string(600, 'a'), false));
  std::string text = std::string(99, 'b') + ". " + std::string(599, 'c');
  EXPECT_EQ(ak::truncate_for_tts(text), std::make_pair(std::string(99, 'b') + ".", true));
  EXPECT_EQ(ak::truncate_for_tts(std::string(700, 'd')).first, std::string(600, 'd'));
  std::string late = std::string(599, 'e') + ". x" + std::string(100, 'f');
  EXPECT_EQ(ak::truncate_for_tts(late).first.size(), 600u);
}

}  // namespace
