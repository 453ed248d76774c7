#include "relay/spawn.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "relay/connect_loop.hpp"
#include "tivra_base/log.hpp"

namespace relay {

RelayHandle spawn(boost::asio::any_io_executor executor, std::string url, LinkIdentity identity,
                  std::shared_ptr<RelayHandler> handler, LinkSettings settings) {
  auto shared = std::make_shared<LinkShared>();
  RelayHandle handle(shared);
  // The task is the only user of its websocket; a strand keeps its steps in
  // order even on a runtime with several threads.
  auto strand = boost::asio::make_strand(executor);
  boost::asio::co_spawn(
      strand,
      connect_loop(std::move(url), std::move(identity), std::move(handler), std::move(shared),
                   std::move(settings)),
      [](std::exception_ptr e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          tivra_base::logf("[tivra-relay] link task failed: {}", x.what());
        } catch (...) {
          tivra_base::log_line("[tivra-relay] link task failed");
        }
      });
  return handle;
}

}  // namespace relay
