#include "rpc_engine/persist/reboot_resilience.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "lib/relay_runtime.hpp"
#include "rpc_engine/persist/card_hooks.hpp"
#include "rpc_engine/persist/card_server_start.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "rpc_engine/persist/gone_window_asks.hpp"
#include "rpc_engine/persist/restore.hpp"
#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/terminal/agent_gate.hpp"
#include "rpc_engine/terminal/legacy_socket.hpp"
#include "rpc_engine/terminal/reconciler.hpp"
#include "rpc_engine/terminal/session_seed.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/child_groups.hpp"

namespace rpc_engine::persist {

boost::asio::awaitable<void> restore_task(std::chrono::milliseconds ticker) {
  co_await terminal::migrate_legacy_tmux_socket();
  // Restored tabs start the agent, and so does the reconciler; the ticker
  // must not save a session made meanwhile over the saved tabs. All of it
  // waits for the gate (on a first run, for setup to register it).
  if (auto refusal = terminal::agent_launch_refusal(false)) {
    disk_log("INFO", "restore waits: " + *refusal);
    if (!co_await terminal::wait_for_agent_gate()) co_return;
    disk_log("INFO", "the gate is registered — restoring");
  }
  // A Quit that stopped the restore leaves the session to the next start:
  // no reconciler starts to make tabs (or report failures) meanwhile.
  const auto restored = co_await restore();
  if ((restored && restored->stopped) || tivra_base::child_groups_stopping()) co_return;
  terminal::spawn_session_reconciler(co_await boost::asio::this_coro::executor);
  // Each tick also lets the asks of closed windows go, their cards
  // withdrawn from the phone as the card server withdraws a resolved one.
  const auto clear = card_clear_hook();
  for (;;) {
    co_await terminal::pause_for(ticker);
    if (supervision::uninstalled()) {
      disk_log("INFO", "snapshot ticker stopped: Tivra was uninstalled");
      co_return;
    }
    auto taken = co_await snapshot();
    if (!taken) disk_log("WARN", "ticker snapshot failed (non-fatal): " + taken.error().message());
    co_await retire_asks_of_gone_windows_off_runtime(tivra_ask_store::db_path(), clear);
  }
}

void spawn_reboot_resilience() {
  disk_log("INFO", "reboot resilience arming (restore + ticker + 8097)");
  if (auto* runtime = tivra_desktop::relay_runtime())
    boost::asio::co_spawn(runtime->io(), restore_task(kSnapshotTicker), boost::asio::detached);
  spawn_card_server_supervisor();
}

}  // namespace rpc_engine::persist
