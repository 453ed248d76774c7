#pragma once
// Pending asks of tmux windows that have closed leave the store's pending
// list and the phone: nothing would ever answer, claim or re-post them.
#include <cstddef>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/ask_store/server.hpp"

namespace rpc_engine::persist {

// Blocking: lists every window on our tmux server and resolves the pending
// asks of that server whose window is not among them
// (tivra_ask_store::resolve_asks_of_gone_windows), then withdraws each one's
// card through `clear`, as a tap that resolves an ask does. A listing that
// fails or does not read whole resolves nothing; so does a store that does
// not exist yet. Gives how many asks it resolved.
std::size_t retire_asks_of_gone_windows(const std::filesystem::path& db_path,
                                        const ask_store::server::ClearHook& clear);

// The same off the task runtime's threads.
boost::asio::awaitable<void> retire_asks_of_gone_windows_off_runtime(std::filesystem::path db_path,
                                                                     ask_store::server::ClearHook clear);

}  // namespace rpc_engine::persist
