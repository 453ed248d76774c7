#pragma once
// The reviewer step of the pipeline: asks the independent reviewer legs
// whether a call in the review bucket is sound and condenses their answers.
// Fails safe: a call goes through only when some leg approved and none
// flagged it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tivra_approval_pipeline/contract.hpp"

namespace tivra_approval_reviewer {

using tivra_approval_pipeline::Leg;
using tivra_reviewer_legs::reviewer::ReviewVerdict;
// One leg's raw answer: the block text of its reply, the leg, its verdict.
using RawLegResult = tivra_reviewer_legs::reviewer::ReviewerResult;

// Runs the given legs on one prompt; one result per leg, in order.
using LegRunner = std::function<std::vector<RawLegResult>(const std::string& prompt, const std::vector<Leg>& legs)>;

// The shared reviewer legs.
std::vector<RawLegResult> run_standard_legs(const std::string& prompt, const std::vector<Leg>& legs);

// Runs `runner` on a thread of its own and joins it; an empty list when the
// thread cannot start or the runner throws.
std::vector<RawLegResult> run_legs_blocking(const LegRunner& runner, const std::string& prompt,
                                            const std::vector<Leg>& legs);

tivra_approval_pipeline::ReviewerLegResult map_leg(const RawLegResult& raw);

// The prompt's facts line.
std::string facts_text(const tivra_approval_pipeline::ComputedFacts& facts);
// Why no reviewer may be asked about the call (it does not fit whole in a
// prompt, or it holds what the secret scrubber would change), or nothing.
std::optional<std::string> unreviewable(const tivra_approval_pipeline::ActionContext& ctx);

// The prompt's reason slot: why the call was flagged.
std::string review_reason(const tivra_approval_pipeline::ComputedFacts& facts);

// The outcome for the requested legs given their raw results (empty when
// none could be run).
tivra_approval_pipeline::ReviewOutcome condense(const std::vector<Leg>& requested,
                                                const std::vector<RawLegResult>& raw);

class ReviewerService final : public tivra_approval_pipeline::Reviewer {
 public:
  ReviewerService();
  explicit ReviewerService(LegRunner runner);
  tivra_approval_pipeline::ReviewOutcome review(const tivra_approval_pipeline::ActionContext& ctx,
                                                const tivra_approval_pipeline::ComputedFacts& facts) const override;
  // The prompt `review` sends, for the given call, with credentials
  // scrubbed; none when the call is unreviewable.
  static std::optional<std::string> prompt_for(const tivra_approval_pipeline::ActionContext& ctx,
                                const tivra_approval_pipeline::ComputedFacts& facts);

 private:
  LegRunner runner_;
};

}  // namespace tivra_approval_reviewer
