#pragma once
// The card-server supervisor with the real card server: the push and clear
// hooks are built once and shared by every server instance it builds.
#include <cstdint>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/ask_store/http_transport.hpp"
#include "rpc_engine/persist/card_server_supervisor.hpp"

namespace rpc_engine::persist {

boost::asio::awaitable<void> serve_card_server_self_healing(std::filesystem::path db_path, std::uint16_t port,
                                                            ask_store::server::TransportExecutors executors,
                                                            SupervisorTimings timings = {});

// Starts serve_card_server_self_healing on the relay runtime (store path
// from tivra_ask_store::db_path, port from resolve_port). Returns at once;
// nothing starts when the relay runtime does not exist.
void spawn_card_server_supervisor();

}  // namespace rpc_engine::persist
