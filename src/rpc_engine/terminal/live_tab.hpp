#pragma once
// Whether the session holds an agent tab that is starting or live: what
// setup status reports as "session ready".
#include <boost/asio/awaitable.hpp>

namespace rpc_engine::terminal {

// False when the session is missing or lists no tiv windows (tmux failures
// count as no session); true as soon as one tiv window is inside its grace
// after a seed or relaunch, or runs something other than a bare shell.
boost::asio::awaitable<bool> session_has_live_tiv_tab();

// The same, blocking the calling thread (never call it on the relay
// runtime's threads).
bool session_has_live_tiv_tab_blocking();

}  // namespace rpc_engine::terminal
