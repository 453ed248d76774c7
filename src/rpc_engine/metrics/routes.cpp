#include "rpc_engine/metrics/routes.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rpc_engine/health/summary.hpp"
#include "rpc_engine/metrics/metrics.hpp"

namespace rpc_engine {
namespace asio = boost::asio;

namespace {

asio::awaitable<RpcResult> summary_task() { co_return RpcResult(health::summary()); }

asio::awaitable<RpcResult> health_summary_on(asio::any_io_executor pool) {
  try {
    auto task = summary_task();
    co_return co_await asio::co_spawn(pool, std::move(task), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(RpcError::internal(std::string("health.summary computation task failed: ") + e.what()));
  } catch (...) {
    co_return std::unexpected(RpcError::internal("health.summary computation task failed: unknown failure"));
  }
}

asio::awaitable<RpcResult> metrics_route(RpcCall call, asio::any_io_executor pool) {
  co_return co_await metrics::dispatch(std::move(call.method), std::move(call.params), std::move(pool));
}

}  // namespace

void install_metrics_routes(Handlers& h, BlockingExecutor blocking) {
  // Plain lambdas that hand over to named coroutines taking their
  // arguments by value, so no coroutine frame refers to a lambda object.
  h.set(Route::Metrics, [blocking](RpcCall call) { return metrics_route(std::move(call), blocking()); });
  h.set(Route::HealthSummary, [blocking](RpcCall) { return health_summary_on(blocking()); });
}

}  // namespace rpc_engine
