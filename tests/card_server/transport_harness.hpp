#pragma once
// A card-server transport on a private runtime for tests: two I/O threads,
// a two-thread blocking pool, bound to a free loopback port.
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "rpc_engine/ask_store/http_transport.hpp"

namespace test_net {

class TransportHarness {
 public:
  TransportHarness(rpc_engine::ask_store::server::RequestHandler handler,
                   rpc_engine::ask_store::server::TransportSettings settings = {})
      : work_(io_.get_executor()) {
    std::promise<std::uint16_t> bound;
    auto fut = bound.get_future();
    namespace srv = rpc_engine::ask_store::server;
    boost::asio::co_spawn(
        io_,
        srv::serve_http({io_.get_executor(), pool_.get_executor()}, 0, std::move(handler), settings,
                        [p = std::make_shared<std::promise<std::uint16_t>>(std::move(bound))](std::uint16_t port) {
                          p->set_value(port);
                        }),
        boost::asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    port_ = fut.get();
  }
  ~TransportHarness() {
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_{2};
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

}  // namespace test_net
