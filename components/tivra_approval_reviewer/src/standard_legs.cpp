// The standard reviewer legs as the reviewer step calls them. Until the
// shared reviewer-legs unit is linked here no leg can give a verdict, so
// every review fails safe and escalates to a card.
#include "tivra_approval_reviewer/reviewer_service.hpp"

namespace tivra_approval_reviewer {

std::vector<RawLegResult> run_standard_legs(const std::string& /*prompt*/, const std::vector<Leg>& legs) {
  std::vector<RawLegResult> out;
  for (Leg leg : legs) out.push_back({leg, ReviewVerdict::NoVerdict, {}});
  return out;
}

}  // namespace tivra_approval_reviewer
