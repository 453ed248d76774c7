#pragma once
// The phone's ask methods, "asks.pending", "asks.resolved" and
// "ask.action": each becomes one request to a card server built in process
// for the call (without the push and clear hooks), so the phone sees what
// the loopback server would answer, with no HTTP in between.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "rpc_engine/rpc_error.hpp"
#include "rpc_engine/terminal/int_param.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::ask {

using tivra_base::Json;

// The ask methods read their integers as the terminal methods do.
using terminal::int_param;

// Blocking: store work on the calling thread.
std::expected<Json, RpcError> dispatch_in_process(std::string_view method, const Json& params);

// Runs dispatch_in_process on `routes` (in the desktop the card server's
// own pool) and waits for it.
boost::asio::awaitable<std::expected<Json, RpcError>> dispatch(std::string method, Json params,
                                                               boost::asio::any_io_executor routes);

}  // namespace rpc_engine::ask
