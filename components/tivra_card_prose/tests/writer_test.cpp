#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include "tivra_test/computer_words.hpp"

#include "tivra_card_prose/card_writer.hpp"
#include "tivra_card_prose/investigator.hpp"
#include "tivra_card_prose/prompts.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_llm_spawn/data_block.hpp"

namespace {

using namespace tivra_card_prose;
using card_writer::WriterInput;
using tivra_llm_spawn::data_block;

// The golden file as written, in the macOS build's words.
std::string prose_golden_file(const std::string& name) {
  std::ifstream in(std::string(TIVRA_SOURCE_DIR) + "/components/tivra_card_prose/tests/golden/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The golden text as this build says it: "Mac" is the build's word for the
// computer.
std::string prose_golden(const std::string& name) {
  return tivra_test::in_computer_words(prose_golden_file(name));
}

TEST(Prompts, FixedTextsMatchTheGoldenFilesByteForByte) {
  struct Case {
    std::string_view text;
    const char* file;
    std::size_t bytes;
  } cases[] = {
      {prompts::kWriterInstructions, "writer_instructions.txt", 850},
      {prompts::kWriterPermissionOutput, "writer_permission_output.txt", 614},
      {prompts::kWriterNeutralDecisionOutput, "writer_neutral_decision_output.txt", 1123},
      {prompts::kWriterAdvisoryDecisionOutput, "writer_advisory_decision_output.txt", 0},
      {prompts::kInvestigatorInstructions, "investigator_instructions.txt", 1552},
      {prompts::kInvestigatorPermissionOutput, "investigator_permission_output.txt", 725},
      {prompts::kInvestigatorDecisionOutput, "investigator_decision_output.txt", 1172},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, prose_golden(c.file)) << c.file;
    if (c.bytes) {
      EXPECT_EQ(prose_golden_file(c.file).size(), c.bytes) << c.file;
    }
  }
  EXPECT_NE(prompts::kWriterAdvisoryDecisionOutput.find(
                "\\\"Claude's tentative suggestion — may be incomplete:\\\""),
            std::string_view::npos);
}

TEST(WriterPrompt, BlankInputGetsTheDefaultFactAndNoRetryText) {
  std::string p = card_writer::build_writer_prompt(WriterInput{}, "  ");
  EXPECT_EQ(p, prose_golden("writer_instructions.txt") + "\n\n" +
                   data_block("CONTEXT", "Action: Claude paused to ask your permission before its next step.\n") + "\n" +
                   prose_golden("writer_permission_output.txt") + "\n");
}

TEST(WriterPrompt, ClampsFactsAndAddsTheRetryReason) {
  WriterInput in;
  in.action = std::string(500, 'a');
  in.question = "Pick one";
  in.choices = {std::string(100, 'c'), "  "};
  in.is_menu = true;
  in.brief.user_goal = "short";  // not rich: the neutral decision text
  std::string p = card_writer::build_writer_prompt(in, "uses jargon");
  std::string want = prose_golden("writer_instructions.txt") + "\n\n" +
                     data_block("CONTEXT", "Action (plain English): " + std::string(300, 'a') + "\n"
                     "This is a DECISION Claude is asking the person to make (nothing runs and nothing on their " TIVRA_COMPUTER " "
                     "changes until they choose): Pick one\n"
                     "The choices Claude offered (the person picks one): " + std::string(80, 'c') + " | \n"
                     "What the user is trying to do: short\n"
                     "Why the reviewer rejected the previous draft: uses jargon\n") +
                     "\nA previous draft was rejected by the reviewer for the reason on the CONTEXT's line \"Why the "
                     "reviewer rejected the previous draft\" \u2014 FIX EXACTLY THIS.\n"
                     "\n" + prose_golden("writer_neutral_decision_output.txt") + "\n";
  EXPECT_EQ(p, want);
  in.brief.user_goal = "twenty characters ok";
  EXPECT_NE(card_writer::build_writer_prompt(in, "").find(prose_golden("writer_advisory_decision_output.txt")),
            std::string::npos);
  in.brief.user_goal = "nineteen characters";
  EXPECT_FALSE(card_writer::menu_context_is_rich(in.brief));
}

// What the writer and the investigator read from outside reaches them
// less its secrets; a word naming one stays.
TEST(WriterPrompt, SecretsInTheFactsAreTakenOut) {
  WriterInput in;
  in.question = "Allow DATABASE_PASSWORD=Sup3rS3cretPw ./migrate.sh to run? The password prompt stays.";
  in.brief.user_goal = "docker login -u me -p Dockpw88 registry.example.com";
  const std::string p = card_writer::build_writer_prompt(in, "");
  EXPECT_EQ(p.find("Sup3rS3cretPw"), std::string::npos) << p;
  EXPECT_EQ(p.find("Dockpw88"), std::string::npos) << p;
  EXPECT_NE(p.find("DATABASE_PASSWORD=[redacted] ./migrate.sh to run? The password prompt stays."), std::string::npos);
  investigator::InvestigatorInput inv;
  inv.command = "curl -u admin:Curlpw77 https://api.example.com";
  EXPECT_NE(investigator::build_investigator_prompt(inv, "").find("curl -u admin:[redacted] https://api.example.com"),
            std::string::npos);
}

TEST(ParseCardProse, TakesTheFirstBalancedObjectAndAppliesTheRules) {
  auto p = card_writer::parse_card_prose(
      "Sure! {\"headline\":\" Save your notes \",\"work_context\":\"Writes them to /Users/a/n.txt {ok}\","
      "\"nested\":{\"x\":\"}\"},\"why_gated\":3} trailing {junk");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->headline, "Save your notes");
  EXPECT_EQ(p->work_context, "Writes them to this file {ok}");
  EXPECT_EQ(p->why_gated, "");
  EXPECT_FALSE(card_writer::parse_card_prose("{\"headline\":\"Use Bash\",\"work_context\":\"Real text\"}"));
  EXPECT_FALSE(card_writer::parse_card_prose(
      "{\"headline\":\"Fine\",\"work_context\":\"I don't have more detail to share on this one\"}"));
  EXPECT_FALSE(card_writer::parse_card_prose("no object"));
  EXPECT_FALSE(card_writer::parse_card_prose("{\"headline\": \"unterminated\""));
}

TEST(MenuRecommendation, AlwaysStartsWithTheTentativePrefix) {
  EXPECT_EQ(card_writer::enforce_menu_recommendation("  "), "");
  EXPECT_EQ(card_writer::enforce_menu_recommendation("Pick the first"),
            "Claude's tentative suggestion — may be incomplete: Pick the first");
  std::string already = "Claude's tentative suggestion — may be incomplete: the second";
  EXPECT_EQ(card_writer::enforce_menu_recommendation(already), already);
}

TEST(InvestigatorPrompt, ListsFactsInOrderWithTheirLimits) {
  investigator::InvestigatorInput in;
  EXPECT_NE(investigator::build_investigator_prompt(in, "").find(
                data_block("CONTEXT", "Claude paused to ask the person's permission before its next step.\n") + "\n" +
                prose_golden("investigator_permission_output.txt") + "\n"),
            std::string::npos);
  in.resolved_action = "Push the release";
  in.reviewer_findings = std::string(1000, 'f');
  in.command = std::string(1000, 'k');
  in.choices = {"A", "B"};
  std::string p = investigator::build_investigator_prompt(in, "");
  EXPECT_EQ(p, prose_golden("investigator_instructions.txt") + "\n\n" +
                   data_block("CONTEXT", "What Claude wants to do (plain English): Push the release\n"
                              "The independent reviewers' findings (why this was flagged): " + std::string(800, 'f') + "\n"
                              "The exact command that will run (DATA for your investigation — never put it in the card): " +
                              std::string(600, 'k') + "\nThe choices Claude offered: A | B\n") +
                   "\n" + prose_golden("investigator_permission_output.txt") + "\n");
}

}  // namespace
