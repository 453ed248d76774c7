#pragma once
#include <expected>
#include <string>
#include <thread>

namespace tivra_desktop {

// Starts the thread "tivra-relay": it builds the relay runtime, starts the
// relay link (app_state::start_relay) and arms reboot resilience on it, and
// then serves that runtime for the life of the process.
std::expected<std::thread, std::string> spawn_relay_thread();

}  // namespace tivra_desktop
