#pragma once
// The window's connector commands over the connectors module, for the
// paired phone the routing names. Each call blocks (it runs on the
// window's task runtime).
#include <optional>
#include <string>

#include "window/records.hpp"
#include "window/services.hpp"

namespace window::connector_services {

std::optional<std::string> connector_from_wire(const std::string& wire_id);
Result<Json> connectors_list(const PairRouting& routing);
Result<Json> connector_status(const std::string& connector, const PairRouting& routing);
Result<void> connector_disconnect(const std::string& connector, const PairRouting& routing);
Result<std::optional<std::string>> connector_connect_slack(const PairRouting& routing);
Result<void> connector_connect_perplexity(const std::string& api_key, const PairRouting& routing);

}  // namespace window::connector_services
