#pragma once
// The default decision for one gated tool call once the hook's short cuts
// have not settled it.
#include <optional>

#include "tivra_approval_pipeline/contract.hpp"

namespace tivra_approval_pipeline {

struct PipelineSteps {
  const PreJudge& pre_judge;
  const Reviewer& reviewer;
  const PermissionCardWriter& writer;
  const CardDelivery& delivery;
};

// Owner override, raw terminal, then the pre-judge's bucket; a review that
// escalates is written up as a permission card and handed to delivery.
// `judged`: the pre-judgement of this very call when the caller already has
// it (the hook needs the bucket earlier); the pre-judge then is not asked
// again.
PipelineOutcome decide(const ActionContext& ctx, const PipelineSteps& steps,
                       const std::optional<PreJudgement>& judged = std::nullopt);

// `decide` with the standard pre-judge, reviewer, writer and delivery.
PipelineOutcome decide_default(const ActionContext& ctx, const std::optional<PreJudgement>& judged = std::nullopt);

}  // namespace tivra_approval_pipeline
