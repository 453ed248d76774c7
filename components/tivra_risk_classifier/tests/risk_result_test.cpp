#include <gtest/gtest.h>

#include "tivra_risk_classifier/risk_result.hpp"
#include "tivra_base/computer_word.hpp"

using namespace tivra_risk_classifier;

TEST(RiskResult, DefaultKindTexts) {
  const RiskResult empty = result("", "write-local", "single file", "", "", "");
  EXPECT_EQ(empty.why, "This makes a change on your " TIVRA_COMPUTER ".");
  EXPECT_EQ(empty.reversibility_claim, "");
  EXPECT_EQ(empty.reversibility_basis, "");
  const RiskResult run = result("Run a command on your " TIVRA_COMPUTER, "write-local", "single file", "x", "", "");
  EXPECT_EQ(run.why, "This will: run a command on your " TIVRA_COMPUTER_LOWER ".");
  EXPECT_EQ(run.if_approved, "The change is made on your " TIVRA_COMPUTER ".");
  EXPECT_EQ(run.target, "x");
  EXPECT_TRUE(run.safer_alternative.empty());
  EXPECT_TRUE(run.extra.is_object() && run.extra.empty());
}

TEST(RiskResult, FileWriteNamesTheSingleFile) {
  EXPECT_EQ(result("i", "write-local", "single file", "", "file-write", "touch a b").why,
            "This creates or changes one file or folder on your " TIVRA_COMPUTER ".");
  EXPECT_EQ(result("i", "write-local", "single file", "", "file-write", "touch notes.txt").why,
            "This creates or changes one file or folder on your " TIVRA_COMPUTER " (notes.txt).");
  EXPECT_EQ(result("i", "write-local", "single file", "", "file-write", "x").reversibility_claim, "This can be undone.");
}

TEST(RiskResult, EveryFixedKindClaimsReversibilityFromTheDescription) {
  for (const char* kind : {"rm", "rm-system", "kill", "read", "docker", "printer", "install", "git-push",
                           "force-push", "launchctl", "file-write"}) {
    const RiskResult r = result("x", "destructive", "none", "", kind, "");
    EXPECT_EQ(r.reversibility_basis, "description") << kind;
    EXPECT_FALSE(r.reversibility_claim.empty()) << kind;
    EXPECT_FALSE(r.why.empty()) << kind;
  }
  EXPECT_EQ(static_card_text("rm")->if_approved, "The files are deleted for good.");
  EXPECT_EQ(static_card_text("git-push")->reversibility_claim, "This can be undone.");
  EXPECT_FALSE(static_card_text("file-write").has_value());
  EXPECT_FALSE(static_card_text("RM").has_value());
}

TEST(RiskResult, BlastRank) {
  EXPECT_EQ(blast_rank("none"), 0);
  EXPECT_EQ(blast_rank("single file"), 1);
  EXPECT_EQ(blast_rank("single repo"), 2);
  EXPECT_EQ(blast_rank("whole system"), 3);
  EXPECT_EQ(blast_rank("external recipient"), 4);
  EXPECT_EQ(blast_rank(""), 1);
  EXPECT_EQ(blast_rank("Whole system"), 1);
}

TEST(RiskResult, BannedWordsUseWholeWordsOfTheLowerCasedText) {
  EXPECT_EQ(first_banned_word("Switch to the Branch now"), "branch");
  EXPECT_EQ(first_banned_word("the environment"), std::nullopt);
  EXPECT_EQ(first_banned_word("open the repository"), "repository");
  EXPECT_EQ(first_banned_word("two commits and branches"), std::nullopt);
  EXPECT_EQ(first_banned_word(""), std::nullopt);
  testing::internal::CaptureStderr();
  warn_if_banned("Push the Branch \"x\"", "why");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[risk_classifier] card field why contains banned jargon \"branch\" (card allowed through): "
            "\"Push the Branch \\\"x\\\"\"\n");
  testing::internal::CaptureStderr();
  warn_if_banned("the environment", "why");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RiskResult, CaseMappingIsFullUnicode) {
  EXPECT_EQ(capitalize_first("\xC3\x9F" "e"), "SSe");  // ß
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(capitalize_first("add the add-on"), "Add the add-on");
  EXPECT_EQ(capitalize_first("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(to_lower("Open \xC3\x89T\xC3\x89 on your " TIVRA_COMPUTER), "open \xC3\xA9t\xC3\xA9 on your " TIVRA_COMPUTER_LOWER);
}
