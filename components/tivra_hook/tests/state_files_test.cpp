// Break-glass marker age and fail-open streak, against files in a temp HOME.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "tivra_hook/break_glass.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/fail_open.hpp"
#include "tivra_test/temp_dir.hpp"

namespace tivra_ride1_hook {
namespace {

using tivra_base::Json;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("hookstate");
    home = temp_dir_->path();
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("CLAUDE_AUTONOMOUS_ID");
    std::filesystem::create_directories(home / ".claude");
  }
  void TearDown() override { temp_dir_.reset(); }
  std::string read(const char* name) {
    std::ifstream in(home / ".claude" / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void touch_marker(std::int64_t age_secs) {
    auto path = home / ".claude" / "owner_override";
    std::ofstream(path) << "x";
    const std::int64_t t = decision_log::now_unix() - age_secs;
    timeval times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    ::utimes(path.c_str(), times);
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  std::filesystem::path home;
  Json event = Json::object();
};

TEST_F(TempHome, BreakGlassIsGoodForExactlyOneDay) {
  EXPECT_FALSE(owner_break_glass_active(event));
  touch_marker(86'390);
  EXPECT_TRUE(owner_break_glass_active(event));
  touch_marker(86'401);
  EXPECT_FALSE(owner_break_glass_active(event));
  touch_marker(-60);
  EXPECT_FALSE(owner_break_glass_active(event)) << "a future time fails closed";
  touch_marker(10);
  EXPECT_FALSE(owner_break_glass_active(Json{{"agent_id", "x"}}));
  EXPECT_TRUE(owner_break_glass_active(Json{{"agent_id", nullptr}}));
  ::setenv("CLAUDE_AUTONOMOUS_ID", "", 1);
  EXPECT_FALSE(owner_break_glass_active(event));
}

TEST_F(TempHome, ArmingKeepsContentAndRenewsTime) {
  touch_marker(80'000);
  ASSERT_TRUE(arm_owner_override());
  EXPECT_EQ(read("owner_override"), "x");
  EXPECT_TRUE(owner_break_glass_active(event));
  std::filesystem::remove(home / ".claude" / "owner_override");
  ASSERT_TRUE(arm_owner_override());
  EXPECT_EQ(read("owner_override"), "armed via chat phrase\n");
  EXPECT_EQ(disarm_owner_override().value(), true);
  EXPECT_EQ(disarm_owner_override().value(), false);
}

TEST_F(TempHome, PromptPhrasesOnlyWhenTheWholePromptMatches) {
  EXPECT_FALSE(handle_user_prompt_submit(Json{{"prompt", "please run it free now"}}));
  EXPECT_FALSE(handle_user_prompt_submit(Json{{"prompt", "!HUSHCARDS"}, {"agentId", "sub"}}));
  auto armed = handle_user_prompt_submit(Json{{"prompt", " !HUSHCARDS "}});
  ASSERT_TRUE(armed);
  EXPECT_EQ(armed->kind, HookAnswer::Kind::PromptBlock);
  EXPECT_NE(read("tivra_owner_override_audit.log").find("\"phrase\":\"!hushcards\""), std::string::npos);
}

TEST_F(TempHome, FailOpenCountsToTheSwitch) {
  CATASTROPHE_ACTIVE = false;
  std::ofstream(home / ".claude" / "tivra_fail_open_streak.json") << R"({"count":"2"})";
  EXPECT_EQ(fail_open_to_standard("r").decision, "ask");
  EXPECT_EQ(read("tivra_fail_open_streak.json"), R"({"count":1})") << "a text count counts as absent";
  fail_open_to_standard("r");
  EXPECT_FALSE(std::filesystem::exists(home / ".claude" / "tivra_approval_mode.json"));
  HookAnswer third = fail_open_to_standard("why");
  EXPECT_NE(third.reason.find("switched to standard mode"), std::string::npos);
  EXPECT_EQ(read("tivra_approval_mode.json"), R"({"mode":"standard"})");
  EXPECT_EQ((*tivra_base::parse_json(read("tivra_fail_open_notice.json")))["reason"], "why");
  clear_fail_streak();
  EXPECT_FALSE(std::filesystem::exists(home / ".claude" / "tivra_fail_open_streak.json"));
}

TEST_F(TempHome, ACatastropheNeverFallsOpen) {
  CATASTROPHE_ACTIVE = true;
  HookAnswer answer = fail_open_to_standard("r");
  EXPECT_EQ(answer.decision, "deny");
  EXPECT_NE(answer.reason.find("CATASTROPHIC"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / ".claude" / "tivra_fail_open_streak.json"));
  CATASTROPHE_ACTIVE = false;
}

}  // namespace
}  // namespace tivra_ride1_hook
