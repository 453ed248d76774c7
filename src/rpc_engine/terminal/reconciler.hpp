#pragma once
// Keeps the session alive with at least one live agent tab: one tick at
// once, then one 8 s after each tick ends, for the life of the process.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <cstdint>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

// LaunchRefused: no agent may start now (the gate is not registered, or the
// program was uninstalled); the tick touched nothing.
enum class ReconcileOutcome {
  SessionCreated,
  Added,
  NoAction,
  Relaunched,
  Capped,
  Ambiguous,
  TmuxUnavailable,
  LaunchRefused
};

inline constexpr std::chrono::seconds kReconcileCadence{8};

inline constexpr std::uint32_t kRelaunchLimit = 3;

// Starts the loop on `executor` (the caller's runtime), once per process;
// does nothing when TIVRA_SESSION_RECONCILER_DISABLED is set (any value).
// The loop ends once the program was uninstalled.
void spawn_session_reconciler(boost::asio::any_io_executor executor,
                              std::chrono::milliseconds cadence = kReconcileCadence);
// The loop itself (exposed for tests, which give a short cadence).
boost::asio::awaitable<void> reconcile_loop(std::chrono::milliseconds cadence);
boost::asio::awaitable<ReconcileOutcome> reconcile_once();

// The tick's parts.
enum class SessionEnsured { Present, Created, Failed };
boost::asio::awaitable<SessionEnsured> ensure_session_for_reconcile(std::string session_name);
boost::asio::awaitable<ReconcileOutcome> reconcile_add_tiv_window(std::string session_name);
// The new window, or nothing when the add failed.
boost::asio::awaitable<std::optional<NewWindow>> seed_into_new_window(std::string session_name);
boost::asio::awaitable<ReconcileOutcome> reconcile_reseed_dead_tiv(std::string session_name,
                                                                   std::vector<TivWindow> bare);
// The agent's pane of a bare tiv window when its shell can be replaced:
// idle (a bare shell in front) and empty (no child process: no job in the
// background, none stopped). Nothing otherwise.
boost::asio::awaitable<std::optional<AgentPane>> clearable_agent_pane(std::string window_id);
boost::asio::awaitable<void> relaunch_claude_in_tiv_window(std::string session_name, TivWindow window,
                                                           AgentPane pane);

}  // namespace rpc_engine::terminal
