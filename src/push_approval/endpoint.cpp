#include "push_approval/endpoint.hpp"

#include "endpoints/endpoints.hpp"

namespace push_approval {

std::string push_endpoint_url() { return endpoints::push_approval_url(); }

}  // namespace push_approval
