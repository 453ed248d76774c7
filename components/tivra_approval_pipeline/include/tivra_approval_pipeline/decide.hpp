#pragma once
// The default decision for one gated tool call once the hook's short cuts
// have not settled it.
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
PipelineOutcome decide(const ActionContext& ctx, const PipelineSteps& steps);

// `decide` with the standard pre-judge, reviewer, writer and delivery.
PipelineOutcome decide_default(const ActionContext& ctx);

}  // namespace tivra_approval_pipeline
