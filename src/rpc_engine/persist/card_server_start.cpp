#include "rpc_engine/persist/card_server_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "gh_ops/deploy_confirm.hpp"
#include "lib/relay_runtime.hpp"
#include "rpc_engine/ask_store/port.hpp"
#include "rpc_engine/ask_store/route_pool.hpp"
#include "rpc_engine/ask_store/serve.hpp"
#include "rpc_engine/persist/card_hooks.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_ask_store/store.hpp"

namespace rpc_engine::persist {

boost::asio::awaitable<void> serve_card_server_self_healing(std::filesystem::path db_path, std::uint16_t port,
                                                            ask_store::server::TransportExecutors executors,
                                                            SupervisorTimings timings) {
  auto push = card_push_hook(db_path);
  auto clear = card_clear_hook();
  BuildCardServer build = [db_path, push, clear, executors]() -> std::expected<ServeOnPort, std::string> {
    workspace_trust::seed_existing();  // once per store; the result does not matter here
    auto server = ask_store::server::AskServer::with_hooks(db_path, push, clear, gh_ops::deploy_confirm::on_answered);
    if (!server) return std::unexpected(server.error().message());
    return ServeOnPort([server = *server, executors](std::uint16_t p) {
      return ask_store::server::serve(server, p, executors);
    });
  };
  // Named, not built inside the co_await: g++ 12 destroys closure
  // temporaries there twice.
  SupervisorLog log = [](std::string_view level, std::string_view message) { disk_log(level, message); };
  co_await supervise_card_server(db_path.string(), port, std::move(build), std::move(log), timings);
}

void spawn_card_server_supervisor() {
  auto* runtime = tivra_desktop::relay_runtime();
  if (!runtime) return;
  // Sockets on the relay runtime, routes on the card server's own threads.
  ask_store::server::TransportExecutors executors{runtime->io().get_executor(),
                                                  ask_store::server::route_executor()};
  boost::asio::co_spawn(runtime->io(),
                        serve_card_server_self_healing(tivra_ask_store::db_path(), ask_store::server::resolve_port(),
                                                       executors),
                        boost::asio::detached);
}

}  // namespace rpc_engine::persist
