#pragma once
// Pending asks of tmux windows that have closed leave the store's pending
// list and the phone: nothing would ever answer, claim or re-post them.
#include <cstddef>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/ask_store/server.hpp"
#include "rpc_engine/terminal/server_windows.hpp"

namespace rpc_engine::persist {

// Blocking: lists every window on our tmux server, asks `running` of each
// other server the pending asks name, and resolves the pending asks of our
// server whose window is not listed and those of a server that no longer
// runs (tivra_ask_store::resolve_asks_of_gone_windows), then withdraws each
// one's card through `clear`, as a tap that resolves an ask does. A server
// `running` cannot tell about keeps its asks. A listing that fails or does
// not read whole resolves nothing (the next pass looks again); so does a
// store that does not exist yet. Gives how many asks it resolved.
std::size_t retire_asks_of_gone_windows(const std::filesystem::path& db_path,
                                        const ask_store::server::ClearHook& clear,
                                        const terminal::ServerRunning& running = terminal::tmux_server_running);

// The same off the task runtime's threads.
boost::asio::awaitable<void> retire_asks_of_gone_windows_off_runtime(std::filesystem::path db_path,
                                                                     ask_store::server::ClearHook clear);

}  // namespace rpc_engine::persist
