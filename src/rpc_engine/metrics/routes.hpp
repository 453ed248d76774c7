#pragma once
// Plugs the metrics dispatcher ("metrics.*", "decisions.feed") and the
// health summary ("health.summary") into the phone's router.
#include <boost/asio/any_io_executor.hpp>

#include "rpc_engine/router/router.hpp"

namespace rpc_engine {

using BlockingExecutor = boost::asio::any_io_executor (*)();

void install_metrics_routes(Handlers& h, BlockingExecutor blocking);

}  // namespace rpc_engine
