#include "net/close_on_exec_sockets.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/awaitable.hpp"
#include "tivra_base/close_on_exec.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

error_code last_os_error() { return error_code(errno, boost::system::system_category()); }

template <class Socket>
error_code open_socket_of(Socket& socket, const tcp& protocol) {
  if (socket.is_open()) return asio::error::already_open;
  const int fd = tivra_base::open_socket_close_on_exec(protocol.family(), protocol.type(), protocol.protocol());
  if (fd < 0) return last_os_error();
  error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

// A connection taken off the queue, close-on-exec and non-blocking from
// the start; -1 with errno set when none is there or taking it failed.
int take_connection(int listener) {
#ifdef SOCK_CLOEXEC
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0 && !tivra_base::mark_close_on_exec(fd)) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
#endif
}

}  // namespace

error_code open_close_on_exec(tcp::acceptor& acceptor, const tcp& protocol) {
  return open_socket_of(acceptor, protocol);
}

error_code open_close_on_exec(tcp::socket& socket, const tcp& protocol) { return open_socket_of(socket, protocol); }

asio::awaitable<std::tuple<error_code, tcp::endpoint>> connect_close_on_exec(
    boost::beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints) {
  error_code ec = asio::error::not_found;
  for (const auto& entry : endpoints) {
    const tcp::endpoint endpoint = entry.endpoint();
    error_code ignored;
    stream.socket().close(ignored);
    ec = open_close_on_exec(stream.socket(), endpoint.protocol());
    if (ec) continue;
    auto [connect_ec] = co_await stream.async_connect(endpoint, tuple_awaitable);
    ec = connect_ec;
    // The stream's time ran out: no later endpoint would have any left.
    if (!ec || ec == boost::beast::error::timeout) co_return std::tuple{ec, endpoint};
  }
  error_code ignored;
  stream.socket().close(ignored);
  co_return std::tuple{ec, tcp::endpoint()};
}

asio::awaitable<std::tuple<error_code, tcp::socket>> accept_close_on_exec(tcp::acceptor& acceptor,
                                                                           asio::any_io_executor executor) {
  error_code ec;
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (!ec && !acceptor.native_non_blocking()) acceptor.native_non_blocking(true, ec);
  if (ec) co_return std::tuple{ec, tcp::socket(executor)};
  for (;;) {
    const int fd = take_connection(acceptor.native_handle());
    if (fd >= 0) {
      tcp::socket socket(executor);
      socket.assign(local.protocol(), fd, ec);
      if (ec) ::close(fd);
      co_return std::tuple{ec, std::move(socket)};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::tuple{last_os_error(), tcp::socket(executor)};
    auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, tuple_awaitable);
    if (wait_ec) co_return std::tuple{wait_ec, tcp::socket(executor)};
  }
}

}  // namespace net
