#pragma once
// The task runtime of the "tivra-relay" thread: one Boost.Asio io_context
// run by a few worker threads (relay link, envelope workers, tickers, the
// card server's sockets). It lives as long as the process. Nothing blocks
// on its threads: blocking work goes to rpc_engine::blocking_executor(),
// the card server's routes to their own pool (ask_store/route_pool.hpp).
//
// Post work with boost::asio::post / co_spawn on relay_runtime()->io();
// include the Asio headers you use.
namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace tivra_desktop {

class RelayRuntime {
 public:
  virtual ~RelayRuntime() = default;
  virtual boost::asio::io_context& io() = 0;
};

// The relay runtime once the relay thread has built it; null before that,
// or when building it failed.
RelayRuntime* relay_runtime();

}  // namespace tivra_desktop
