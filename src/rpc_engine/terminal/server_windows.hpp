#pragma once
// Every window on our tmux server, as one whole listing: what may decide
// that a window is gone. A listing that failed, was cut short or has a
// line that does not read is no listing at all, never a shorter one.
#include <optional>
#include <string>
#include <string_view>

#include "tivra_ask_store/gone_windows.hpp"

namespace rpc_engine::terminal {

// The windows in "list-windows -a" output whose lines are a window id, a
// tab and the server's tag (tivra_base::tmux_server::kTagFormat); nothing
// unless every line reads so and names the same server. `listed_at` is when
// the listing began.
std::optional<tivra_ask_store::ServerWindows> parse_server_windows(std::string_view output, std::string listed_at);

// Blocking: asks tmux (on the private socket, under the runner's deadline).
std::optional<tivra_ask_store::ServerWindows> list_server_windows();

}  // namespace rpc_engine::terminal
