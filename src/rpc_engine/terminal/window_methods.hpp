#pragma once
// The phone's tmux.* methods: open, read, type into, resize, rename,
// select, close and make-raw the session's windows, and list them.
// tmux's own refusals are the reply {"ok":false,"error":…}; a tmux that
// could not run (or timed out) and bad parameters are RpcErrors.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/rpc_error.hpp"
#include "rpc_engine/terminal/int_param.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::terminal {

using Json = tivra_base::Json;
using MethodResult = std::expected<Json, RpcError>;

boost::asio::awaitable<MethodResult> new_window(Json params);
boost::asio::awaitable<MethodResult> capture(Json params);
boost::asio::awaitable<MethodResult> send_key(Json params);
boost::asio::awaitable<MethodResult> send_text(Json params);
boost::asio::awaitable<MethodResult> send_enter(Json params);
boost::asio::awaitable<MethodResult> resize(Json params);
boost::asio::awaitable<MethodResult> kill_window(Json params);
boost::asio::awaitable<MethodResult> select_window(Json params);
boost::asio::awaitable<MethodResult> rename_window(Json params);
boost::asio::awaitable<MethodResult> make_raw_native(Json params);
boost::asio::awaitable<MethodResult> windows(Json params);

// Any tmux.* method by name; MethodNotSupported for another name.
boost::asio::awaitable<MethodResult> dispatch(std::string method, Json params);

// Pure helpers.
std::string sanitize_window_name(std::string_view name);
// The text without the bracketed-paste markers ESC [200~ and ESC [201~.
std::string strip_paste_markers(std::string_view text);
std::int64_t capture_line_count(const Json& params);

}  // namespace rpc_engine::terminal
