#pragma once
// Asks whose tmux window is gone. A pending ask waits for the agent of its
// window; once that window has closed nothing will ever claim or re-post
// it, and it would stay on the phone's list for good.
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

// Resolves without an answer (resolved_ts now, as a discussed ask) every
// pending ask of `windows.server` whose window is not among `windows.ids`
// and that was posted before the listing began (a window made since may be
// missing from it). An ask of another server, or of none named, is left
// alone: window ids start again at @0 on every server, and this listing
// says nothing of another's. Gives the asks it resolved, as they now are.
StoreResult<std::vector<AskRecord>> resolve_asks_of_gone_windows(const std::filesystem::path& path,
                                                                 const ServerWindows& windows);

}  // namespace tivra_ask_store
