#pragma once
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace rpc_engine::persist {

inline constexpr std::chrono::seconds kSnapshotTicker{30};

// Arms reboot resilience on the relay runtime (tivra_desktop::relay_runtime):
// logs the arming line, starts the restore task (legacy tmux clean-up,
// restore of the saved tabs, the session reconciler, then a snapshot every
// 30 s) and the card-server supervisor. Returns at once; called once per
// process.
void spawn_reboot_resilience();

// The restore task itself, on the caller's runtime.
boost::asio::awaitable<void> restore_task(std::chrono::milliseconds ticker);

}  // namespace rpc_engine::persist
