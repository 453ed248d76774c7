#include "rpc_engine/ask_store/route_pool.hpp"

#include <chrono>

#include "app_state/elastic_pool.hpp"
#include "app_state/reply_permits.hpp"
#include "rpc_engine/ask_store/http_transport.hpp"

namespace rpc_engine::ask_store::server {

std::size_t route_pool_threads() {
  return TransportSettings{}.max_connections + static_cast<std::size_t>(app_state::REPLY_SPAWN_PERMIT_COUNT);
}

boost::asio::any_io_executor route_executor() {
  // Never destroyed: a route may still be queued at exit.
  static auto* pool = new app_state::ElasticPool(app_state::WorkerThreadsSettings{
      .name = "tivra-card-srv", .limit = route_pool_threads(), .resident = 1, .idle_exit = std::chrono::seconds(10)});
  return pool->get_executor();
}

}  // namespace rpc_engine::ask_store::server
