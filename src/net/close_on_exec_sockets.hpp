#pragma once
// Asio opens and accepts its sockets without close-on-exec, so a program
// started by another thread at that moment would hold them (a tmux server
// keeping the card server's port or the relay connection for the life of
// the user's tabs). These open, connect and accept on descriptors made
// close-on-exec as they are created.
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

namespace net {

// Opens the (closed) acceptor or socket for `protocol`.
boost::system::error_code open_close_on_exec(boost::asio::ip::tcp::acceptor& acceptor,
                                             const boost::asio::ip::tcp& protocol);
boost::system::error_code open_close_on_exec(boost::asio::ip::tcp::socket& socket,
                                             const boost::asio::ip::tcp& protocol);

// Tries each endpoint in order, as beast's own range connect does, each
// attempt on a fresh socket of the kind above; the stream's expiry bounds
// the whole. The error of the last attempt when none connects.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::endpoint>> connect_close_on_exec(
    boost::beast::tcp_stream& stream, const boost::asio::ip::tcp::resolver::results_type& endpoints);

// Accepts one connection as accept4 makes it, the socket bound to
// `executor`. The acceptor must be open and listening.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_close_on_exec(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor);

}  // namespace net
