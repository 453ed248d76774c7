// The memory bridge's token files: private modes under any umask, whole
// files under concurrent exports, purges, and where the bridge home is.
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "connectors/token_export.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fixture.hpp"

namespace {
using namespace connectors_test;
namespace te = connectors::token_export;
using fake_claude::ScopedEnv;

class BridgeExport : public ConnectorFixture {};

TEST_F(BridgeExport, FilesArePrivateUnderAnyUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{000}}) {
    fs::remove_all(home_ / ".tivra-bridge");
    const mode_t old = ::umask(mask);
    auto path = te::export_pair_token(phone_key_, te::BridgeTokenKind::Slack, te::plain_token_json("xoxp-1"));
    ::umask(old);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, home_ / ".tivra-bridge/connector-tokens/ab__cd__/slack.json");
    EXPECT_EQ(slurp(*path), R"({"token":"xoxp-1"})");
    EXPECT_EQ(mode_of(*path), 0600u);
    for (auto dir : {home_ / ".tivra-bridge", home_ / ".tivra-bridge/connector-tokens", path->parent_path()})
      EXPECT_EQ(mode_of(dir), 0700u) << dir << " umask " << mask;
  }
}

TEST_F(BridgeExport, ConcurrentExportsLeaveOneWholeFileAndNoTemp) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        auto j = te::google_authorized_user_json("cid", "1//r", "ya29." + std::string(200 + i, 'a' + i % 26));
        if (!te::export_pair_token(phone_key_, te::BridgeTokenKind::Google, j)) ++failures;
      }
    });
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    const auto p = home_ / ".tivra-bridge/connector-tokens/ab__cd__/google.json";
    while (!stop) {
      std::string text = slurp(p);
      if (!text.empty() && !tivra_base::parse_json(text)) ++torn;
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(home_ / ".tivra-bridge/connector-tokens/ab__cd__"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"google.json"});
  auto j = tivra_base::parse_json(slurp(home_ / ".tivra-bridge/connector-tokens/ab__cd__/google.json"));
  std::string keys;
  for (auto& [k, v] : j->items()) keys += k + " ";
  EXPECT_EQ(keys, "client_id client_secret refresh_token token token_uri scopes ");
}

TEST_F(BridgeExport, BridgeHomeAndPurges) {
  {
    ScopedEnv blank("TIVRA_BRIDGE_HOME", "");
    EXPECT_EQ(te::bridge_home(), home_ / ".tivra-bridge");  // blank counts as unset
  }
  ScopedEnv chosen("TIVRA_BRIDGE_HOME", (home_ / "b").string());
  ASSERT_TRUE(te::export_pair_token(phone_key_, te::BridgeTokenKind::Github, te::plain_token_json("gho")));
  EXPECT_EQ(mode_of(home_ / "b"), 0700u);
  EXPECT_TRUE(te::purge_pair_tokens(phone_key_, te::BridgeTokenKind::Slack));  // never written
  EXPECT_TRUE(te::purge_pair_tokens(phone_key_, te::BridgeTokenKind::Github));
  EXPECT_FALSE(fs::exists(home_ / "b/connector-tokens/ab__cd__/github.json"));
  ASSERT_TRUE(te::export_pair_token(phone_key_, te::BridgeTokenKind::Github, te::plain_token_json("gho")));
  EXPECT_TRUE(te::purge_pair_tokens(phone_key_, te::BridgeTokenKind::All));
  EXPECT_FALSE(fs::exists(home_ / "b/connector-tokens/ab__cd__"));

  {
    // A relative bridge home is refused, never resolved against the current folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(home_);
    ScopedEnv relative("TIVRA_BRIDGE_HOME", "relative-bridge");
    auto refused = te::export_pair_token(phone_key_, te::BridgeTokenKind::Slack, te::plain_token_json("xoxp-1"));
    const bool purged = te::purge_pair_tokens(phone_key_, te::BridgeTokenKind::All).has_value();
    const bool made = fs::exists(home_ / "relative-bridge");
    fs::current_path(cwd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "TIVRA_BRIDGE_HOME is not an absolute path: relative-bridge");
    EXPECT_FALSE(purged);
    EXPECT_FALSE(made);
  }

  ScopedEnv no_bridge("TIVRA_BRIDGE_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(te::export_pair_token(phone_key_, te::BridgeTokenKind::Slack, te::plain_token_json("x")).error().message(),
            "could not resolve HOME");
}

}  // namespace
