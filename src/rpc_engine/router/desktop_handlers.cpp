#include "rpc_engine/router/desktop_handlers.hpp"

#include <memory>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "app_state/app_state.hpp"
#include "app_state/off_runtime.hpp"
#include "connectors/dispatcher.hpp"
#include "gh_ops/gh_ops.hpp"
#include "lib/relay_runtime.hpp"
#include "rpc_engine/ask/ask_methods.hpp"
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

using ConnectorReply = std::expected<Json, std::string>;

// The connector work blocks (HTTP, keychain, child processes), so it runs
// on a thread of its own while the worker task waits.
asio::awaitable<ConnectorReply> connector_rpc(app_state::AppState* state, std::string from, std::string method,
                                              Json params) {
  auto work = [state, from = std::move(from), method = std::move(method), params = std::move(params)] {
    return connectors::dispatch_connector_rpc(state->pair_store, state->keypair, from, method, params);
  };
  co_return co_await app_state::run_off_runtime<ConnectorReply>(std::move(work));
}

asio::awaitable<protocol::GhResult> gh_op(app_state::AppState* state, std::string from, protocol::GhOp op) {
  auto work = [state, from = std::move(from), op = std::move(op)] {
    return gh_ops::dispatch_gh_op(state->pair_store, state->keypair, from, op);
  };
  co_return co_await app_state::run_off_runtime<protocol::GhResult>(std::move(work));
}

}  // namespace

Handlers desktop_handlers() {
  Handlers h;
  install_ask_routes(h);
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
  services.connector_rpc = [](app_state::AppState& state, std::string from, std::string method, Json params) {
    return connector_rpc(&state, std::move(from), std::move(method), std::move(params));
  };
  services.gh_op = [](app_state::AppState& state, std::string from, protocol::GhOp op) {
    return gh_op(&state, std::move(from), std::move(op));
  };
  return services;
}

}  // namespace rpc_engine
