#pragma once
#include <string>

#include "tivra_endpoints/endpoints.hpp"

namespace push_approval {

// The relay's fixed HTTPS push address. Tests may point it elsewhere with
// TIVRA_PUSH_APPROVAL_URL, honoured only when TIVRA_GATE_TEST_PATHS is "1"
// (like the mode-file path variables), so a stray variable in a user's
// environment can never redirect cards and the bearer token.
std::string push_endpoint_url();

inline constexpr const char* kRelayPushUrl = tivra_endpoints::kBuiltinPushApprovalUrl.data();

}  // namespace push_approval
