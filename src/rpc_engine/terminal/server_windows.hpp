#pragma once
// Every window on our tmux server, as one whole listing: what may decide
// that a window is gone. A listing that failed, was cut short or has a
// line that does not read is no listing at all, never a shorter one.
#include <functional>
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

// Whether the tmux server a tag names (tivra_base::tmux_server) still runs:
// false once no process has its id, or the process that has it is not a
// tmux (the id taken again, as after a reboot); true while a tmux has it;
// none when that cannot be told (an empty or malformed tag, a name that
// does not read). Only a false lets its asks go.
std::optional<bool> tmux_server_running(std::string_view tag);

// How a sweep asks whether a tagged server runs; tests stand in for it.
using ServerRunning = std::function<std::optional<bool>(std::string_view tag)>;

}  // namespace rpc_engine::terminal
