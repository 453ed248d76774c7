#pragma once
// Which agent session a tab resumes. The hook's pane-session map names the
// transcript of the agent running in each window (on its tmux server); that
// comes first, so two tabs working in one folder each keep their own
// conversation. A window the map says nothing usable about takes the newest
// real session of its folder that no other window owns.
#include <optional>
#include <string>
#include <vector>

#include "rpc_engine/tab_title/window_key.hpp"

namespace rpc_engine::persist {

struct ResumeSeat {
  std::string cwd;
  std::optional<tab_title::WindowKey> window;  // none when tmux did not say
};

// One id (or none) per seat, in order; no id is given to two seats.
// Blocking: reads the map and the project folders.
std::vector<std::optional<std::string>> resume_ids_for(const std::vector<ResumeSeat>& seats);
std::optional<std::string> resume_id_for(const ResumeSeat& seat);

}  // namespace rpc_engine::persist
