#include "rpc_engine/router/blocking.hpp"

#include <boost/asio/thread_pool.hpp>

#include "lib/relay_runtime.hpp"

namespace rpc_engine {

boost::asio::any_io_executor blocking_executor() {
  if (auto* runtime = tivra_desktop::relay_runtime()) return runtime->blocking_pool().get_executor();
  // Never destroyed: blocking work may still be queued at exit.
  static auto* fallback = new boost::asio::thread_pool(4);
  return fallback->get_executor();
}

}  // namespace rpc_engine
