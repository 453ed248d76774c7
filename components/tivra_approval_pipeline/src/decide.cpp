#include "tivra_approval_pipeline/decide.hpp"

#include "tivra_base/utf8.hpp"

namespace tivra_approval_pipeline {

namespace {

std::string path_text(const std::filesystem::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

PipelineOutcome card_for_review(const ActionContext& ctx, const ComputedFacts& facts, const ReviewOutcome& review,
                                const PipelineSteps& steps) {
  PermissionCardInput input{
      .resolved_action = facts.headline,
      .stakes = facts.why,
      .reviewer_findings = review.summary,
      .user_goal = ctx.brief.user_goal,
      .recent_why = ctx.brief.recent_why,
  };
  InvestigationInputs investigation{
      .resolved_action = input.resolved_action,
      .stakes = input.stakes,
      .reviewer_findings = input.reviewer_findings,
      .user_goal = input.user_goal,
      .recent_why = input.recent_why,
      .action_cwd = path_text(ctx.workspace),
      .choices = {},
      .command = ctx.command,
  };
  CardContent card = steps.writer.write(std::move(input));
  card.investigation = std::move(investigation);
  return outcome::Carded{steps.delivery.deliver(std::move(card), false)};
}

}  // namespace

PipelineOutcome decide(const ActionContext& ctx, const PipelineSteps& steps,
                       const std::optional<PreJudgement>& already_judged) {
  if (ctx.owner_override) return outcome::OwnerOverride{};
  if (ctx.raw_terminal) return outcome::RawTerminal{};
  PreJudgement judged = already_judged ? *already_judged : steps.pre_judge.pre_judge(ctx);
  switch (judged.bucket) {
    case PreJudgeBucket::Routine:
      return outcome::Routine{};
    case PreJudgeBucket::Catastrophe:
      return outcome::Blocked{judged.facts.why};
    case PreJudgeBucket::Review:
      break;
  }
  if (judged.needs_owner) {
    // Deleting a whole workspace or the home folder, or changing the gate's
    // own settings, records or answers, is never a reviewer's call.
    const ReviewOutcome owner{"Only you can approve this, so no automatic reviewer was asked.", {}, true};
    return card_for_review(ctx, judged.facts, owner, steps);
  }
  ReviewOutcome review = steps.reviewer.review(ctx, judged.facts);
  if (!review.escalate) return outcome::ReviewerSafe{};
  return card_for_review(ctx, judged.facts, review, steps);
}

}  // namespace tivra_approval_pipeline
