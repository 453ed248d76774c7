#include <gtest/gtest.h>

#include "fake_claude/agent_test.hpp"
#include "fake_claude/fake_claude.hpp"
#include "tivra_approval_decision_card_writer/decision_card_writer.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "tivra_base/computer_word.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tivra_approval_decision_card_writer;
using tivra_approval_contract::CardOption;
using tivra_approval_contract::OptionRole;
using tivra_base::Json;

TEST(DeriveHeadline, TrimsMarksCutsAndCapitalises) {
  EXPECT_EQ(derive_headline("which one??"), "Which one?");
  EXPECT_EQ(derive_headline("  ?! "), "A decision Claude needs from you");
  EXPECT_EQ(derive_headline(std::string(300, 'q')), "Q" + std::string(119, 'q') + "?");
  EXPECT_EQ(derive_headline("keep /Users/me/x.txt?"), "Keep this file?");
}

TEST(ComposeCardContent, AssignsRolesAndAddsDiscuss) {
  DecisionCardInput in;
  in.options = {"Yes", "No thanks", "postgres", "  ", "Okay!", "yes, please", "yesterday"};
  in.recommendation = "use postgres";
  auto c = compose_card_content(in, {"H", "W", "Y", "ignored"});
  EXPECT_EQ(c.the_other_side, kDecisionOtherSide);
  EXPECT_EQ(c.recommendation, "Claude's tentative suggestion — may be incomplete: use postgres");
  EXPECT_EQ(c.options, (std::vector<CardOption>{{"Yes", OptionRole::Approve},
                                                {"No thanks", OptionRole::Deny},
                                                {"postgres", OptionRole::Custom},
                                                {"Okay!", OptionRole::Custom},
                                                {"yes, please", OptionRole::Approve},
                                                {"yesterday", OptionRole::Custom},
                                                {"Discuss this", OptionRole::Discuss}}));
  EXPECT_FALSE(c.investigation);
}

using DecisionWriter = fake_claude::AgentTest;

TEST_F(DecisionWriter, ShipsInvestigatedProseThatPassesInTheActionFolder) {
  fake_claude::Scenario sc(
      home.path(),
      Json{{"rules",
            {{{"contains", "You are writing ONE approval card"},
              {"model", "claude-opus-4-8"},
              {"stdout",
               R"({"headline":"Choose a database","work_context":"Pick where the app keeps its data.","why_gated":"Only you know.","the_other_side":"postgres fits."})"}},
             {{"contains", "STRICT grader"}, {"stdout", "PASS"}}}}});
  DecisionCardInput in{"Which database?", {"Postgres", "SQLite"}, "", "build an app", "", std::nullopt};
  auto c = DecisionCardWriterService{}.investigate(in, home.path().string());
  EXPECT_EQ(c.headline, "Choose a database");
  EXPECT_EQ(c.work_context, "Pick where the app keeps its data.");
  EXPECT_EQ(c.why_gated, "Only you know.");
  EXPECT_EQ(c.the_other_side, kDecisionOtherSide);
  EXPECT_EQ(c.recommendation, "");
  ASSERT_EQ(c.options.size(), 3u);
  auto runs = sc.print_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["cwd"], home.path().string());
  std::vector<std::string> argv = runs[0]["argv"];
  // The local readers only, held to the action's folder: no tool the
  // user's settings allow beyond them, none that sends.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 4, argv.end()),
            (std::vector<std::string>{"--tools", "Read,Grep,Glob,LS", "--strict-mcp-config", "--permission-mode",
                                      "dontAsk", "--setting-sources", "user"}));
  EXPECT_TRUE(runs[0]["prompt_on_stdin"].get<bool>());
}

TEST_F(DecisionWriter, WithoutTheAgentProgramShipsTheFloorCard) {
  tivra_llm_spawn::set_claude_resolver([] { return std::optional<fs::path>("/nonexistent/claude"); });
  DecisionCardInput in{"which database??", {"A"}, "", "", "", std::nullopt};
  auto c = DecisionCardWriterService{}.investigate(in, "");
  EXPECT_EQ(c.headline, "Which database?");
  EXPECT_EQ(c.work_context,
            "Claude has reached a point in its work where it needs your decision: “Which database” The choices below "
            "are exactly what it offered; each says what it does.");
  EXPECT_EQ(c.why_gated,
            "Claude paused here because this is a decision only you can make — nothing runs and nothing on your " TIVRA_COMPUTER " "
            "changes until you pick one of the choices below.");
  EXPECT_EQ(c.the_other_side, kDecisionOtherSide);
}

}  // namespace
