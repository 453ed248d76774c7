#include "tivra_approval_reviewer/reviewer_service.hpp"

namespace tivra_approval_reviewer {

std::vector<RawLegResult> run_standard_legs(const std::string& prompt, const std::vector<Leg>& legs) {
  return tivra_reviewer_legs::reviewer::run_legs(prompt, legs);
}

}  // namespace tivra_approval_reviewer
