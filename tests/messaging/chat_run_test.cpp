// One run of the agent's program for a phone chat, against the fake agent.
#include <gtest/gtest.h>

#include "app_state/request_services.hpp"
#include "fake_claude/fake_claude.hpp"

namespace {

using namespace std::chrono_literals;

class ChatRun : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::make_unique<fake_claude::ScopedEnv>("PATH", fake_claude::bin_dir().string() + ":/usr/bin:/bin");
    home_env_ = std::make_unique<fake_claude::ScopedEnv>("HOME", home_.path().string());
    bridge_ = std::make_unique<fake_claude::ScopedEnv>("TIVRA_BRIDGE_DISABLE", "1");
    key_ = std::make_unique<fake_claude::ScopedEnv>("ANTHROPIC_API_KEY", "must-not-leak");
  }
  fake_claude::TempDir home_;
  std::unique_ptr<fake_claude::ScopedEnv> path_, home_env_, bridge_, key_;
};

TEST_F(ChatRun, AnswersWithTheAgentsOutputInPrintModeWithoutItsVariables) {
  fake_claude::Scenario scenario(home_.path(), {{"default", {{"stdout", "  the answer\n"}}}});
  auto answer = app_state::run_chat_once("what now?", 10s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "  the answer\n") << "the answer is not trimmed";
  auto runs = scenario.print_runs();
  ASSERT_EQ(runs.size(), 1u);
  auto argv = runs[0]["argv"];
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[1], "--print");
  EXPECT_EQ(argv[2], "--output-format");
  EXPECT_EQ(argv[3], "text");
  EXPECT_EQ(runs[0]["prompt"], "what now?");
  EXPECT_TRUE(runs[0]["prompt_on_stdin"].get<bool>());
  EXPECT_FALSE(runs[0]["env"].contains("ANTHROPIC_API_KEY"));
}

TEST_F(ChatRun, FailuresAndTheTimeLimitBecomeErrorTexts) {
  {
    fake_claude::Scenario scenario(home_.path(), {{"default", {{"stderr", "  bad things \n"}, {"exit", 2}}}});
    auto answer = app_state::run_chat_once("x", 10s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "subprocess i/o: claude exited exit status: 2: bad things");
  }
  {
    fake_claude::Scenario scenario(home_.path(), {{"default", {{"sleep_ms", 30000}, {"stdout", "late"}}}});
    auto answer = app_state::run_chat_once("x", 3s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "subprocess i/o: claude one_shot timed out after 3s");
  }
  fake_claude::ScopedEnv no_path("PATH", "/nonexistent");
  auto answer = app_state::run_chat_once("x", 3s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "failed to spawn claude: could not find `claude` on PATH - install Claude Code first");
}

}  // namespace
