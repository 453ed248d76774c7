#pragma once
// The card server on its loopback port: the transport with the server's
// router behind it.
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "rpc_engine/ask_store/http_transport.hpp"
#include "rpc_engine/ask_store/server.hpp"

namespace rpc_engine::ask_store::server {

// The transport's request handler for this server.
RequestHandler request_handler(AskServer server);

// Seeds the workspace-trust store, binds 127.0.0.1:port and serves until
// the bind or an accept fails; returns that error.
boost::asio::awaitable<boost::system::error_code> serve(AskServer server, std::uint16_t port,
                                                        TransportExecutors executors, TransportSettings settings = {},
                                                        std::function<void(std::uint16_t)> on_bound = {});

}  // namespace rpc_engine::ask_store::server
