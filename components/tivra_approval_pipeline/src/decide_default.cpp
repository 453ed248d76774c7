#include "tivra_approval_card_delivery/card_delivery.hpp"
#include "tivra_approval_card_delivery/permission_card_writer.hpp"
#include "tivra_approval_pipeline/decide.hpp"
#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_approval_reviewer/reviewer_service.hpp"

namespace tivra_approval_pipeline {

PipelineOutcome decide_default(const ActionContext& ctx, const std::optional<PreJudgement>& judged) {
  const tivra_approval_pre_judge::PreJudgeService pre_judge;
  const tivra_approval_reviewer::ReviewerService reviewer;
  const tivra_approval_card_delivery::HookPermissionCardWriter writer;
  const tivra_approval_card_delivery::CardDeliveryService delivery;
  return decide(ctx, PipelineSteps{pre_judge, reviewer, writer, delivery}, judged);
}

}  // namespace tivra_approval_pipeline
