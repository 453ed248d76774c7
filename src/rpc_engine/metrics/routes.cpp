#include "rpc_engine/metrics/routes.hpp"

#include <utility>

#include "rpc_engine/arms/service_arms.hpp"
#include "rpc_engine/health/summary.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/router/blocking.hpp"

namespace rpc_engine {
namespace asio = boost::asio;

namespace {

asio::awaitable<RpcResult> metrics_route(RpcCall call, asio::any_io_executor pool) {
  co_return co_await metrics::dispatch(std::move(call.method), std::move(call.params), std::move(pool));
}

}  // namespace

void install_metrics_routes(Handlers& h) {
  // A plain lambda that hands over to a named coroutine taking its
  // arguments by value, so no coroutine frame refers to a lambda object.
  h.set(Route::Metrics, [](RpcCall call) { return metrics_route(std::move(call), blocking_executor()); });
  h.set(Route::HealthSummary, arms::health_summary_arm([] { return RpcResult(health::summary()); }));
}

}  // namespace rpc_engine
