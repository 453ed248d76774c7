#pragma once
// Plugs the metrics dispatcher ("metrics.*", "decisions.feed") and the
// health summary ("health.summary") into the phone's router.
#include "rpc_engine/router/router.hpp"

namespace rpc_engine {

// Both run on the relay runtime's blocking pool (blocking_executor()).
void install_metrics_routes(Handlers& h);

}  // namespace rpc_engine
