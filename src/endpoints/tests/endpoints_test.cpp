#include "endpoints/endpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace endpoints {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
      {"http://127.0.0.1.evil.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_url(c.url), c.usable) << c.url;
}

}  // namespace
}  // namespace endpoints
