#include "tivra_endpoints/endpoints.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_claude/fake_claude.hpp"

namespace tivra_endpoints {
namespace {

using fake_claude::ScopedEnv;

TEST(Endpoints, OverridesAreTrimmedAndLoseTrailingSlashes) {
  {
    ScopedEnv base("TIVRA_RELAY_BASE", "  http://127.0.0.1:9000//  ");
    EXPECT_EQ(relay_base(), "http://127.0.0.1:9000");
    EXPECT_EQ(relay_health_url(), "http://127.0.0.1:9000/health");
  }
  {
    ScopedEnv base("TIVRA_RELAY_BASE", "   ");
    EXPECT_EQ(relay_base(), "https://relay.tivra.dev");
  }
  ScopedEnv docs("TIVRA_DOCS_API_BASE", " http://127.0.0.1:1/docs ");
  EXPECT_EQ(docs_api_base(), "http://127.0.0.1:1/docs");
}

TEST(Endpoints, SetEvenEmptyOverridesAreKeptWhereThatIsTheRule) {
  ScopedEnv feed("TIVRA_UPDATE_FEED_URL", "");
  EXPECT_EQ(update_feed_url(), "");
  ScopedEnv health("TIVRA_GITHUB_HEALTH_URL", "");
  EXPECT_EQ(github_health_url(), "");
}

TEST(Endpoints, TestGatedOverridesNeedTheGate) {
  ScopedEnv dl("TIVRA_DOWNLOAD_BASE_URL", "http://127.0.0.1:5/");
  {
    ScopedEnv gate("TIVRA_GATE_TEST_PATHS", nullptr);
    EXPECT_EQ(download_base(), "https://downloads.tivra.dev");
  }
  ScopedEnv gate("TIVRA_GATE_TEST_PATHS", "1");
  EXPECT_EQ(download_base(), "http://127.0.0.1:5");
}

TEST(Endpoints, PlainHttpOnlyTowardsLoopback) {
  struct Case {
    const char* url;
    bool usable;
  };
  const Case cases[] = {
      {"https://api.openai.com", true},    {"http://127.0.0.1:8080/x", true}, {"http://127.9.9.9", true},
      {"http://localhost:1", true},        {"http://[::1]:1/", true},        {"http://example.com", false},
      {"http://10.0.0.1", false},          {"ftp://127.0.0.1", false},       {"not a url", false},
      {"http://127.0.0.1.evil.com", false}, {"http://127.0.0.1@evil.com/", false},
      {"http://127.0.0.1:80@evil.com/", false}, {"http://user:pw@127.0.0.1/", false},
      {"http://localhost:80@evil.com", false}, {"http://127.0.0.1:8x/v1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_url(c.url), c.usable) << c.url;
}

// Every outside address family: an override is taken when it is https or
// plain http to this computer; anything else falls back to the built-in
// address, so a key or token never goes in the clear to another host.
TEST(Endpoints, EveryFamilyRefusesPlainHttpOffThisComputer) {
  ScopedEnv gate("TIVRA_GATE_TEST_PATHS", "1");
  struct Family {
    const char* variable;
    std::string (*address)();
  };
  const Family families[] = {
      {"TIVRA_RELAY_BASE", relay_base},
      {"TIVRA_RELAY_BASE", relay_base_as_written},
      {"TIVRA_RELAY_HEALTH_URL", relay_health_url},
      {"TIVRA_PUSH_APPROVAL_URL", push_approval_url},
      {"TIVRA_OPENAI_BASE_URL", openai_base},
      {"TIVRA_GEMINI_BASE_URL", gemini_base},
      {"TIVRA_PERPLEXITY_BASE_URL", perplexity_base},
      {"TIVRA_ELEVENLABS_BASE_URL", elevenlabs_base},
      {"TIVRA_CLAUDE_USAGE_BASE_URL", claude_usage_base},
      {"TIVRA_GITHUB_API_BASE_URL", github_api_base},
      {"TIVRA_GITHUB_WEB_BASE_URL", github_web_base},
      {"TIVRA_GITHUB_HEALTH_URL", github_health_url},
      {"TIVRA_GOOGLE_AUTH_BASE_URL", google_auth_base},
      {"TIVRA_GOOGLE_TOKEN_BASE_URL", google_token_base},
      {"TIVRA_GOOGLE_USERINFO_BASE_URL", google_userinfo_base},
      {"TIVRA_DOCS_API_BASE", docs_api_base},
      {"TIVRA_SLACK_BASE_URL", slack_base},
      {"TIVRA_UPDATE_FEED_URL", update_feed_url},
      {"TIVRA_DOWNLOAD_BASE_URL", download_base},
      {"TIVRA_DOWNLOAD_BASE_URL", python_download_base},
      {"TIVRA_INSTALL_SCRIPT_URL", install_script_url},
      {"TIVRA_SUPPORT_BASE_URL", support_base},
  };
  const char* refused[] = {
      "http://10.211.7.9:8080",          "http://api.example.com",         "http://127.0.0.1@evil.example/x",
      "http://127.0.0.1:1@evil.example", "http://127.0.0.1.evil.example",  "http://localhost.evil.example",
      "ftp://127.0.0.1/x",               "ws://127.0.0.1:9",               "not a url",
  };
  const char* accepted[] = {"https://mirror.example/api", "http://127.0.0.1:8080/api", "http://127.8.0.1",
                            "http://localhost:9", "http://[::1]:9/x"};
  for (const auto& f : families) {
    std::string built_in;
    {
      ScopedEnv unset(f.variable, nullptr);
      built_in = f.address();
    }
    ASSERT_TRUE(built_in.starts_with("https://")) << f.variable << ": " << built_in;
    for (const char* url : refused) {
      ScopedEnv set(f.variable, url);
      EXPECT_EQ(f.address(), built_in) << f.variable << "=" << url;
    }
    for (const char* url : accepted) {
      ScopedEnv set(f.variable, url);
      EXPECT_EQ(f.address().rfind(url, 0), 0u) << f.variable << "=" << url << " gave " << f.address();
    }
  }
}

TEST(Endpoints, RelayWebsocketFollowsTheSameRule) {
  {
    ScopedEnv unset("TIVRA_RELAY_URL", nullptr);
    EXPECT_EQ(relay_ws_url(), kBuiltinRelayWsUrl);
  }
  struct Case {
    const char* url;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},  // set but empty: no relay, as before
      {"wss://relay.example/ws", "wss://relay.example/ws"},
      {"ws://127.0.0.1:9/ws", "ws://127.0.0.1:9/ws"},
      {"ws://10.211.7.9:9/ws", kBuiltinRelayWsUrl},
      {"ws://127.0.0.1@evil.example/ws", kBuiltinRelayWsUrl},
      {"http://127.0.0.1:9/ws", kBuiltinRelayWsUrl},
  };
  for (const auto& c : cases) {
    ScopedEnv set("TIVRA_RELAY_URL", c.url);
    EXPECT_EQ(relay_ws_url(), c.want) << c.url;
  }
}

TEST(Endpoints, ServerGivenLinksMustBeHttps) {
  for (const char* url : {"https://dl.example/tivra.tar.gz", "https://dl.example"}) EXPECT_TRUE(https_url(url)) << url;
  for (const char* url : {"http://dl.example/x", "http://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)",
                          "https:///x", "U", ""})
    EXPECT_FALSE(https_url(url)) << url;
}

// A refused setting is logged once, naming the variable but never the
// value (which may carry a user name and password).
TEST(Endpoints, ARefusedOverrideIsLoggedOnceWithoutItsValue) {
  ScopedEnv set("TIVRA_ELEVENLABS_BASE_URL", "http://user:s3cret@10.211.7.9:1");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(elevenlabs_base(), "https://api.elevenlabs.io");
  const std::string logged = testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = logged.find("TIVRA_ELEVENLABS_BASE_URL", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << logged;
  EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("10.211.7.9"), std::string::npos) << logged;
}

}  // namespace
}  // namespace tivra_endpoints
