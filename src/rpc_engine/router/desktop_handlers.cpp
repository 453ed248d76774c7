#include "rpc_engine/router/desktop_handlers.hpp"

#include <memory>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "lib/relay_runtime.hpp"
#include "rpc_engine/ask/ask_methods.hpp"
#include "rpc_engine/terminal/terminal_routes.hpp"
#include "rpc_engine/workspace_trust/workspace_trust.hpp"

namespace rpc_engine {
namespace asio = boost::asio;

namespace {

// The blocking pool of the relay runtime; tests without one get a pool of
// their own that lives as long as the process.
asio::any_io_executor blocking_executor() {
  if (auto* runtime = tivra_desktop::relay_runtime()) return runtime->blocking_pool().get_executor();
  static auto* fallback = new asio::thread_pool(2);
  return fallback->get_executor();
}

void install_ask_routes(Handlers& h) {
  h.set(Route::Ask, [](RpcCall call) -> asio::awaitable<RpcResult> {
    co_return co_await ask::dispatch(std::move(call.method), std::move(call.params), blocking_executor());
  });
  h.set(Route::WorkspaceTrust, [](RpcCall call) -> asio::awaitable<RpcResult> {
    co_return workspace_trust::workspace_trust_set(call.params);
  });
}

asio::awaitable<RpcResult> dispatch_shared(std::shared_ptr<const Handlers> handlers, std::string method,
                                           std::string pair_id, Json params) {
  co_return co_await rpc_engine::dispatch(*handlers, std::move(method), std::move(pair_id), std::move(params));
}

}  // namespace

Handlers desktop_handlers() {
  Handlers h;
  install_ask_routes(h);
  install_terminal_routes(h);
  return h;
}

app_state::RequestServices desktop_request_services() {
  auto services = app_state::default_request_services();
  auto handlers = std::make_shared<const Handlers>(desktop_handlers());
  // Not a coroutine itself: the coroutine holds its own reference to the
  // table, whatever becomes of this function object.
  services.dispatch = [handlers](app_state::AppState&, std::string method, std::string pair_id, Json params) {
    return dispatch_shared(handlers, std::move(method), std::move(pair_id), std::move(params));
  };
  return services;
}

}  // namespace rpc_engine
