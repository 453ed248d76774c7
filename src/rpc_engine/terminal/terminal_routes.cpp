#include "rpc_engine/terminal/terminal_routes.hpp"

#include "rpc_engine/terminal/window_methods.hpp"

namespace rpc_engine {

void install_terminal_routes(Handlers& h) {
  h.set(Route::Terminal, [](RpcCall call) -> boost::asio::awaitable<RpcResult> {
    co_return co_await terminal::dispatch(std::move(call.method), std::move(call.params));
  });
}

}  // namespace rpc_engine
