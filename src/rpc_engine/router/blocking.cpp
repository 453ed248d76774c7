#include "rpc_engine/router/blocking.hpp"

#include <chrono>

#include "app_state/elastic_pool.hpp"
#include "app_state/reply_permits.hpp"

namespace rpc_engine {

static_assert(kBlockingPoolThreads >= 4 * app_state::REPLY_SPAWN_PERMIT_COUNT,
              "every phone request in flight, several times over, has a blocking thread");

boost::asio::any_io_executor blocking_executor() {
  // Never destroyed: blocking work may still be queued at exit.
  static auto* pool = new app_state::ElasticPool(app_state::WorkerThreadsSettings{
      .name = "tivra-blocking", .limit = kBlockingPoolThreads, .resident = 1, .idle_exit = std::chrono::seconds(10)});
  return pool->get_executor();
}

}  // namespace rpc_engine
