#include <fstream>

#include <gtest/gtest.h>

#include "fake_claude/agent_test.hpp"
#include "fake_claude/fake_claude.hpp"
#include "tivra_approval_permission_card_writer/permission_card_writer.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "tivra_base/computer_word.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tivra_approval_permission_card_writer;
using tivra_approval_contract::CardOption;
using tivra_approval_contract::OptionRole;
using tivra_base::Json;

const std::string kUndoable =
    "This was flagged for a closer look before it runs, but it can be undone if it turns out wrong. If it matches "
    "what you asked Claude to do, it is normally safe to say yes; if anything feels off, tap Discuss and I will walk "
    "you through it first.";

TEST(ProseToCardContent, FillsBlanksAndPicksTheRecommendationFromTheStakes) {
  PermissionCardInput in;
  in.stakes = "The change can be undone with git.";
  auto c = prose_to_card_content({"  ", " W ", "", ""}, in);
  EXPECT_EQ(c.headline, "");
  EXPECT_EQ(c.work_context, "W");
  EXPECT_EQ(c.why_gated,
            "Claude paused here for your yes or no before doing this. Nothing runs and nothing on your " TIVRA_COMPUTER " changes "
            "until you decide.");
  EXPECT_EQ(c.the_other_side,
            "If this is part of the task you set Claude, approving lets it carry on; declining stops just this one "
            "step.");
  EXPECT_EQ(c.recommendation, kUndoable);
  EXPECT_EQ(c.options, (std::vector<CardOption>{{"Yes, go ahead", OptionRole::Approve},
                                                {"No, don't do this", OptionRole::Deny},
                                                {"Discuss this", OptionRole::Discuss}}));
  for (const char* stakes : {"This cannot be undone.", "It is irreversible", "nothing said"}) {
    in.stakes = stakes;
    EXPECT_TRUE(prose_to_card_content({}, in).recommendation.starts_with(
        "This was flagged for a closer look before it runs, so it is worth a moment's thought."))
        << stakes;
  }
  EXPECT_EQ(permission_option_labels(), (std::vector<std::string>{"Yes, go ahead", "No, don't", "Discuss this"}));
}

using PermissionWriter = fake_claude::AgentTest;

TEST_F(PermissionWriter, ShipsInvestigatedProseThatPasses) {
  fake_claude::Scenario sc(
      home.path(),
      Json{{"rules",
            {{{"contains", "The exact command that will run"},
              {"stdout",
               R"({"headline":"Publish the new version","work_context":"Sends your latest changes to the shared copy.","why_gated":"Others will see it.","the_other_side":"It is what you asked for."})"}},
             {{"contains", "STRICT grader"}, {"stdout", "PASS"}}}}});
  PermissionCardInput in{" Publish ", "Others see it; can be undone", "pushes to main", "ship it", "tests pass"};
  auto c = PermissionCardWriterService{}.investigate(in, "/nonexistent-folder", std::string("git push"));
  EXPECT_EQ(c.headline, "Publish the new version");
  EXPECT_EQ(c.why_gated, "Others will see it.");
  EXPECT_EQ(c.recommendation, kUndoable);
  std::ifstream dataset(home.path() / "gated" / "grandma-card-dataset.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(dataset, line));
  auto rec = *tivra_base::parse_json(line);
  EXPECT_EQ(rec["verdict"], "pass");
  EXPECT_EQ(rec["options"], Json::parse(R"(["Yes, go ahead","No, don't","Discuss this"])"));
  EXPECT_EQ(rec["context_brief"], "");
  auto runs = sc.print_runs();
  EXPECT_EQ(runs[0]["cwd"],
            (home.path() / "Library/Application Support/com.tivra.desktop/scratch/tivra-investigator-cwd").string());
}

TEST_F(PermissionWriter, NoAgentProgramShipsTheHonestFallback) {
  tivra_llm_spawn::set_claude_resolver([] { return std::optional<fs::path>("/nonexistent/claude"); });
  PermissionCardInput in{"Delete the old backups", "They are removed permanently", "", "", ""};
  auto c = PermissionCardWriterService{}.investigate(in, "", std::nullopt);
  EXPECT_EQ(c.headline, "Delete the old backups");
  EXPECT_EQ(c.work_context,
            "Claude wants to delete the old backups. They are removed permanently. Nothing runs and nothing on your "
            TIVRA_COMPUTER " changes until you decide — tap Discuss if you'd like me to walk through it first.");
  EXPECT_TRUE(c.recommendation.starts_with("This was flagged for a closer look before it runs, so"));
}

}  // namespace
