#pragma once
// The card server's loopback listener: one request and one response per
// connection, each connection its own coroutine on the I/O executor, the
// route itself run on the routes executor (store and network work block;
// the desktop gives the card server's own pool, route_pool.hpp).
//
// It serves only this user's own processes: a connection whose socket
// belongs to another account is closed before any of its bytes is read.
//
// Beyond the plain protocol it bounds what a local client can hold: an
// idle time-out (no byte received or sent for that long closes the
// connection without a reply), a deadline for the whole head counted from
// the connection and one for the body by its declared size (a client that
// trickles a byte now and then is closed all the same), and a cap on open
// connections: at the cap the oldest connection still sending its request
// is closed to make room, and only when every open connection is being
// answered does a newcomer get an immediate 503.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <boost/system/error_code.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tivra_base/json.hpp"

namespace rpc_engine::ask_store::server {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string content_type;  // "" when the header is absent
  std::string body;          // every byte after the head, not cut to Content-Length
};

struct HttpReply {
  std::uint16_t status = 200;
  tivra_base::Json body;
};

using RequestHandler = std::function<HttpReply(const HttpRequest&)>;

struct TransportSettings {
  std::size_t request_limit = 65'536;      // whole buffer, any path but /upload
  std::size_t upload_limit = 26'214'400;   // /upload, and any head not yet complete
  std::chrono::milliseconds idle_timeout{30'000};
  // The head must be complete this long after the connection opened.
  std::chrono::milliseconds head_deadline{10'000};
  // The declared body must then arrive within this plus its size at the
  // slowest rate a local client plausibly sends.
  std::chrono::milliseconds body_deadline_base{10'000};
  std::size_t body_min_bytes_per_second = 256 * 1024;
  std::size_t max_connections = 64;
  // After the reply: how long unread request bytes are drained before the
  // socket closes, so a refused sender still reads its reply.
  std::chrono::milliseconds linger{1'000};
  // After an accept that failed for want of descriptors or memory: how
  // long before the next try.
  std::chrono::milliseconds accept_pause{100};
};

struct TransportExecutors {
  boost::asio::any_io_executor io;        // sockets, timers
  boost::asio::any_io_executor routes;    // the route handler
};

// Binds 127.0.0.1 at `port` (0 picks a free one) and listens.
boost::system::error_code bind_loopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

// Accepts until the listener ends (closed or cancelled, or unable to
// accept at all: the error is returned and the acceptor closed). An error
// of one connection (aborted, a network error it carried) is passed over;
// a want of descriptors or memory is waited out with a short pause. Every
// accepted stream runs one request on its own coroutine.
boost::asio::awaitable<boost::system::error_code> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                                    TransportExecutors executors, RequestHandler handler,
                                                    TransportSettings settings);

// bind_loopback + accept_loop; `on_bound` (when given) hears the real port
// once listening. Returns only with the bind or accept error.
boost::asio::awaitable<boost::system::error_code> serve_http(TransportExecutors executors, std::uint16_t port,
                                                   RequestHandler handler, TransportSettings settings,
                                                   std::function<void(std::uint16_t)> on_bound = {});

}  // namespace rpc_engine::ask_store::server
