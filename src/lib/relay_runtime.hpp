#pragma once
// The task runtime of the "tivra-relay" thread: one Boost.Asio io_context
// run by a few worker threads (relay link, envelope workers, tickers, card
// server), plus a thread pool for blocking work (reports, in-process card
// server requests, title jobs). It lives as long as the process.
//
// Post work with boost::asio::post / co_spawn on relay_runtime()->io() or
// relay_runtime()->blocking_pool(); include the Asio headers you use.
namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace tivra_desktop {

class RelayRuntime {
 public:
  virtual ~RelayRuntime() = default;
  virtual boost::asio::io_context& io() = 0;
  virtual boost::asio::thread_pool& blocking_pool() = 0;
};

// The relay runtime once the relay thread has built it; null before that,
// or when building it failed.
RelayRuntime* relay_runtime();

}  // namespace tivra_desktop
