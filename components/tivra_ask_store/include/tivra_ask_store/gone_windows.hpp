#pragma once
// Asks whose tmux window is gone. A pending ask waits for the agent of its
// window; once that window has closed, or the whole tmux server it was on
// has stopped (a reboot, a crash, a kill-server), nothing will ever claim
// or re-post it, and it would stay on the phone's list for good.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tivra_ask_store/store.hpp"

namespace tivra_ask_store {

// One whole listing of a tmux server's windows.
struct ServerWindows {
  std::string server;         // the server's tag (tivra_base::tmux_server)
  std::set<std::string> ids;  // every window on it: "@0", "@3", …
  std::string listed_at;      // when the listing began, in the store's time form
};

// The tags of the servers the pending asks were posted on, each once and
// none empty: the few a sweep judges, outside any lock, for whether they
// still run.
StoreResult<std::set<std::string>> servers_of_pending_asks(const std::filesystem::path& path);

// Resolves without an answer (resolved_ts now, as a discussed ask) every
// pending ask posted before the listing began (a window made since may be
// missing from it) that either is of `windows.server` with a window not
// among `windows.ids`, or is of one of `stopped_servers` (servers known no
// longer to run, whatever their windows were). Any other ask, of a server
// not known stopped or of none named, is left alone: window ids start again
// at @0 on every server, and this listing says nothing of another's. Gives
// the asks it resolved, as they now are.
StoreResult<std::vector<AskRecord>> resolve_asks_of_gone_windows(const std::filesystem::path& path,
                                                                 const ServerWindows& windows,
                                                                 const std::set<std::string>& stopped_servers);

}  // namespace tivra_ask_store
