#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tivra_approval_card_delivery/card_delivery.hpp"
#include "tivra_approval_card_delivery/permission_card_writer.hpp"
#include "tivra_approval_pipeline/decide.hpp"
#include "tivra_test/temp_dir.hpp"

namespace tivra_approval_pipeline {
namespace {

struct FakePreJudge : PreJudge {
  PreJudgeBucket bucket = PreJudgeBucket::Review;
  bool needs_owner = false;
  mutable int calls = 0;
  PreJudgement pre_judge(const ActionContext&) const override {
    ++calls;
    PreJudgement j;
    j.bucket = bucket;
    j.needs_owner = needs_owner;
    j.facts.headline = "Run the installer";
    j.facts.why = "It changes system files; this can be undone.";
    return j;
  }
};
struct FakeReviewer : Reviewer {
  bool escalate = true;
  mutable int calls = 0;
  ReviewOutcome review(const ActionContext&, const ComputedFacts&) const override {
    ++calls;
    return ReviewOutcome{"flagged by claude", {}, escalate};
  }
};
struct NoStore {
  std::expected<std::string, std::string> operator()(const tivra_approval_card_delivery::AskRow&) const {
    return std::unexpected(std::string("disk full"));
  }
};

class Decide : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("decide");
    dir = temp_dir_->path();
    ::setenv("TIVRA_CARD_LOG_DIR", dir.c_str(), 1);
    ::setenv("TIVRA_CARD_DELIVERY_DEFER_TO_HOOK", "", 1);
  }
  void TearDown() override { temp_dir_.reset(); }
  PipelineOutcome run(const ActionContext& ctx) { return decide(ctx, PipelineSteps{pre, reviewer, writer, delivery}); }
  std::optional<tivra_test::TempDir> temp_dir_;
  std::filesystem::path dir;
  FakePreJudge pre;
  FakeReviewer reviewer;
  tivra_approval_card_delivery::HookPermissionCardWriter writer;
  tivra_approval_card_delivery::CardDeliveryService delivery;
};

TEST_F(Decide, ShortCutsComeFirst) {
  ActionContext ctx;
  ctx.owner_override = ctx.raw_terminal = true;
  EXPECT_TRUE(std::holds_alternative<outcome::OwnerOverride>(run(ctx)));
  ctx.owner_override = false;
  EXPECT_TRUE(std::holds_alternative<outcome::RawTerminal>(run(ctx)));
  EXPECT_EQ(pre.calls, 0);
}

TEST_F(Decide, BucketsAndReview) {
  ActionContext ctx;
  pre.bucket = PreJudgeBucket::Routine;
  EXPECT_TRUE(std::holds_alternative<outcome::Routine>(run(ctx)));
  pre.bucket = PreJudgeBucket::Catastrophe;
  EXPECT_EQ(std::get<outcome::Blocked>(run(ctx)).reason, "It changes system files; this can be undone.");
  EXPECT_EQ(reviewer.calls, 0);
  pre.bucket = PreJudgeBucket::Review;
  reviewer.escalate = false;
  EXPECT_TRUE(std::holds_alternative<outcome::ReviewerSafe>(run(ctx)));
}

TEST_F(Decide, AGivenPreJudgementIsUsedAsIs) {
  ActionContext ctx;
  PreJudgement given;
  given.bucket = PreJudgeBucket::Catastrophe;
  given.facts.why = "Deletes the disk.";
  pre.bucket = PreJudgeBucket::Routine;
  EXPECT_EQ(std::get<outcome::Blocked>(decide(ctx, PipelineSteps{pre, reviewer, writer, delivery}, given)).reason,
            "Deletes the disk.");
  EXPECT_EQ(pre.calls, 0);
}

TEST_F(Decide, ACallOnlyTheOwnerMayApproveSkipsTheReviewers) {
  ActionContext ctx;
  pre.needs_owner = true;
  reviewer.escalate = false;  // a reviewer that would have let it run
  auto carded = std::get<outcome::Carded>(run(ctx));
  EXPECT_EQ(reviewer.calls, 0);
  ASSERT_TRUE(carded.receipt.card.investigation);
  EXPECT_NE(carded.receipt.card.investigation->reviewer_findings.find("Only you can approve"), std::string::npos);
}

TEST_F(Decide, EscalationCardsWithInvestigationInputs) {
  ActionContext ctx;
  ctx.cwd = "/srv/app/tools";
  ctx.workspace = "/srv/app";
  ctx.command = "make install";
  ctx.brief.user_goal = "ship it";
  auto carded = std::get<outcome::Carded>(run(ctx));
  EXPECT_EQ(carded.receipt.ask_id, kDeferredAskId);
  const auto& card = carded.receipt.card;
  ASSERT_TRUE(card.investigation);
  EXPECT_EQ(card.investigation->stakes, "It changes system files; this can be undone.");
  EXPECT_EQ(card.investigation->command, "make install");
  EXPECT_EQ(card.investigation->action_cwd, "/srv/app");  // the session's workspace, not the call's folder
  EXPECT_EQ(card.investigation->user_goal, "ship it");
  EXPECT_EQ(card.investigation->reviewer_findings, "flagged by claude");
  EXPECT_EQ(card.headline, "Run the installer");
  ASSERT_EQ(card.options.size(), 3u) << "the writer's Discuss option is kept, none added";
  EXPECT_EQ(card.recommendation.find("it can be undone"), 55u);
}

TEST_F(Decide, DeliveryWithoutDeferralRecordsAFailedStore) {
  ::unsetenv("TIVRA_CARD_DELIVERY_DEFER_TO_HOOK");
  tivra_approval_card_delivery::CardDeliveryService store_down{NoStore{}};
  auto receipt = store_down.deliver(CardContent{}, false);
  EXPECT_EQ(receipt.ask_id.rfind("ask-card-unpersisted-card-permission-", 0), 0u);
  ASSERT_EQ(receipt.card.options.size(), 1u);
  EXPECT_EQ(receipt.card.options[0].label, "Discuss this");
  EXPECT_NE(tivra_approval_card_delivery::unique_gate_key("decision"),
            tivra_approval_card_delivery::unique_gate_key("decision"));
  EXPECT_EQ(tivra_approval_card_delivery::other_side_with_recommendation("", " two words "),
            "Recommendation: two words");
}

}  // namespace
}  // namespace tivra_approval_pipeline
