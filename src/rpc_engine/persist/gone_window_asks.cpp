#include "rpc_engine/persist/gone_window_asks.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <system_error>

#include "app_state/off_runtime.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "rpc_engine/terminal/server_windows.hpp"
#include "tivra_ask_store/gone_windows.hpp"

namespace rpc_engine::persist {

namespace {

// The servers among the pending asks' that no longer run, judged before
// the store's write lock is taken. The listed server runs: it just answered.
std::set<std::string> stopped_servers(const std::filesystem::path& db_path, const std::string& listed,
                                      const terminal::ServerRunning& running) {
  std::set<std::string> stopped;
  auto servers = tivra_ask_store::servers_of_pending_asks(db_path);
  if (!servers) {
    disk_log("WARN", "asks of stopped tmux servers left pending this time: " + servers.error().message());
    return stopped;
  }
  for (const auto& server : *servers)
    if (server != listed && running(server) == std::optional<bool>(false)) stopped.insert(server);
  return stopped;
}

}  // namespace

std::size_t retire_asks_of_gone_windows(const std::filesystem::path& db_path,
                                        const ask_store::server::ClearHook& clear,
                                        const terminal::ServerRunning& running) {
  // No store yet holds no asks; asking would make an empty file.
  std::error_code ec;
  if (!std::filesystem::exists(db_path, ec)) return 0;
  auto windows = terminal::list_server_windows();
  if (!windows) return 0;
  const auto stopped = stopped_servers(db_path, windows->server, running);
  auto resolved = tivra_ask_store::resolve_asks_of_gone_windows(db_path, *windows, stopped);
  if (!resolved) {
    disk_log("WARN", "asks of closed windows left pending this time: " + resolved.error().message());
    return 0;
  }
  for (const auto& ask : *resolved) {
    if (ask.tmux_server == windows->server)
      disk_log("INFO", fmt::format("ask {} resolved: its window {} is closed", ask.ask_id, ask.tmux_window_id));
    else
      disk_log("INFO", fmt::format("ask {} resolved: its tmux server {} no longer runs", ask.ask_id, ask.tmux_server));
    if (clear) clear(ask);
  }
  return resolved->size();
}

boost::asio::awaitable<void> retire_asks_of_gone_windows_off_runtime(std::filesystem::path db_path,
                                                                     ask_store::server::ClearHook clear) {
  auto work = [db_path = std::move(db_path), clear = std::move(clear)] {
    return retire_asks_of_gone_windows(db_path, clear);
  };
  auto failed = [](const std::string&) -> std::size_t { return 0; };
  co_await app_state::run_off_runtime<std::size_t>(std::move(work), failed);
}

}  // namespace rpc_engine::persist
