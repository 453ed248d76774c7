#pragma once
// A tmux window as the hook's pane-session map and the title map know it:
// its id and the tag of the server it is on (tivra_base::tmux_server).
// tmux numbers windows from @0 again when its server restarts, so what was
// kept for an id on another server is never this window's.
#include <string>

namespace rpc_engine::tab_title {

struct WindowKey {
  std::string id;      // "@3"
  std::string server;  // "<pid>.<start time>"; empty when tmux did not say

  // Only a key with both parts ties what is kept to one window.
  bool usable() const { return !id.empty() && !server.empty(); }
  // "@3/<server>": the title map's key.
  std::string text() const { return id + "/" + server; }
};

}  // namespace rpc_engine::tab_title
