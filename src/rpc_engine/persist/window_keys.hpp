#pragma once
// The session's windows by index, each with the key the hook's
// pane-session map knows it by (window id and the tmux server's tag).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/tab_title/window_key.hpp"

namespace rpc_engine::persist {

using WindowKeysByIndex = std::map<std::int64_t, tab_title::WindowKey>;

// Lines of "<index>\t<window id>\t<server tag>"; lines without a usable key
// are left out.
WindowKeysByIndex parse_window_keys(std::string_view listing);
// Lists the session's windows; empty when tmux could not.
boost::asio::awaitable<WindowKeysByIndex> window_keys_of_session(std::string session_name);

}  // namespace rpc_engine::persist
