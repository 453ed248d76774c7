#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_http/server.hpp"
#include "self_update/self_update.hpp"

namespace self_update {
namespace {

using tivra_base::Json;

TEST(SelfUpdate, ParsesVersions) {
  using V = std::array<std::uint64_t, 3>;
  const std::vector<std::pair<const char*, std::optional<V>>> cases = {
      {"1.2", V{1, 2, 0}},       {"vv1.2", V{1, 2, 0}},      {"1.2.0-beta.3", V{1, 2, 0}},
      {"1.2.0+build7", V{1, 2, 0}}, {" 0.1.0 ", V{0, 1, 0}}, {"1.2.3.", V{1, 2, 3}},
      {"1..2", std::nullopt},    {"1.2.3.4", std::nullopt},  {"1.x", std::nullopt},
      {"", std::nullopt},        {"v", std::nullopt},        {"-1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_version(text), want) << text;
}

TEST(SelfUpdate, InitialRecordIsAllNullButVersion) {
  EXPECT_EQ(UpdateCheckState{}.to_json().dump(),
            R"({"last_check_at":null,"last_status":null,"current_version":"0.1.0","latest_version":null,)"
            R"("download_url":null,"notes":null,"reason":null})");
}

TEST(SelfUpdate, OutcomesAgainstTheFeed) {
  fake_http::Server server;
  fake_http::Response reply;
  server.set_handler([&reply](const fake_http::Request&) { return reply; });
  setenv("TIVRA_UPDATE_FEED_URL", (server.base_url() + "/updates/latest.json").c_str(), 1);
  struct Case {
    int status;
    std::string body;
    std::string want_status;
    std::optional<std::string> latest;
    std::string reason_prefix;
    bool event;
  };
  const std::vector<Case> cases = {
      {200, R"({"version":"0.1.1","url":"https://dl.example/u","notes":"N"})", "update_available", "0.1.1", "", true},
      {200, R"({"version":"0.1.1","url":"http://dl.example/u"})", "update_available", "0.1.1",
       "feed download url refused: not an https address", true},
      {200, R"({"version":"v1.0.0"})", "update_available", "v1.0.0", "", true},
      {200, R"({"version":"0.1.0"})", "up_to_date", "0.1.0", "", false},
      {200, R"({"version":"0.1.0-rc1"})", "up_to_date", "0.1.0-rc1", "", false},
      {200, R"({"version":"0.0.9"})", "up_to_date", "0.0.9", "", false},
      {200, R"({"version":"banana"})", "up_to_date", "banana", "", false},
      {200, R"({"version":"0.2.0","channel":"beta"})", "skip", "0.2.0",
       "feed channel 'beta' != build channel 'stable'", false},
      {200, R"({"url":"U"})", "fail", std::nullopt, "feed JSON parse failed: ", false},
      {404, "", "fail", std::nullopt, "feed returned status 404", false},
      {200, R"({"version":"9.9.9","notes":")" + std::string(2u << 20, 'n') + R"("})", "fail", std::nullopt,
       "feed body read failed: ", false},
  };
  for (const auto& c : cases) {
    reply = fake_http::Response{c.status, c.body};
    std::vector<Json> events;
    const auto got = check_once([&](const Json& j) { events.push_back(j); });
    EXPECT_EQ(got.last_status, c.want_status) << c.body.substr(0, 80);
    EXPECT_EQ(got.latest_version, c.latest) << c.body.substr(0, 80);
    ASSERT_TRUE(got.reason) << c.body.substr(0, 80);
    EXPECT_EQ(got.reason->rfind(c.reason_prefix, 0), 0u) << *got.reason;
    if (c.reason_prefix.empty() && c.want_status != "fail") {
      EXPECT_EQ(*got.reason, "");
    }
    EXPECT_EQ(events.size(), c.event ? 1u : 0u) << c.body.substr(0, 80);
    EXPECT_EQ(current_state().to_json(), got.to_json());
    if (c.event) {
      EXPECT_EQ(events[0], got.to_json());
    }
  }
  const auto avail = current_state();
  EXPECT_FALSE(avail.download_url);  // the last case failed

  reply = fake_http::Response{200, R"({"version":"0.1.1","url":"https://dl.example/u","notes":"N"})"};
  const auto newer = check_once({});
  EXPECT_EQ(newer.download_url, "https://dl.example/u");
  EXPECT_EQ(newer.notes, "N");
  EXPECT_EQ(server.requests().back().headers.at("user-agent"), "tivra-desktop-updater");
  // A link anywhere but https is never handed on, whatever else the feed says.
  for (const char* link : {"http://dl.example/u", "U", "file:///tmp/u", "javascript:alert(1)"}) {
    reply = fake_http::Response{200, Json{{"version", "0.1.1"}, {"url", link}}.dump()};
    const auto refused = check_once({});
    EXPECT_EQ(refused.last_status, "update_available") << link;
    EXPECT_FALSE(refused.download_url) << link;
  }

  setenv("TIVRA_UPDATE_FEED_URL", "", 1);
  const auto broken = check_once({});
  EXPECT_EQ(broken.last_status, "fail");
  EXPECT_EQ(broken.reason->rfind("feed fetch failed: ", 0), 0u);
  unsetenv("TIVRA_UPDATE_FEED_URL");
}

}  // namespace
}  // namespace self_update
