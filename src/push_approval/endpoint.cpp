#include "push_approval/endpoint.hpp"

#include "tivra_base/env.hpp"

namespace push_approval {

std::string push_endpoint_url() {
  if (tivra_base::env_get("TIVRA_GATE_TEST_PATHS") == std::optional<std::string>("1")) {
    if (auto url = tivra_base::env_non_empty("TIVRA_PUSH_APPROVAL_URL")) return *url;
  }
  return kRelayPushUrl;
}

}  // namespace push_approval
