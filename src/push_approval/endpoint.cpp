#include "push_approval/endpoint.hpp"

#include "tivra_endpoints/endpoints.hpp"

namespace push_approval {

std::string push_endpoint_url() { return tivra_endpoints::push_approval_url(); }

}  // namespace push_approval
