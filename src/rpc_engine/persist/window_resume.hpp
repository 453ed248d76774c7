#pragma once
// Which agent session a tab resumes. The hook's pane-session map names the
// transcript of the agent running in each window (on its tmux server); the
// conversation the window owns by it (tab_title::conversations_of_server)
// comes first, so two tabs working in one folder each keep their own
// conversation, and a window whose agent's conversation went on in another
// tab resumes none. Next comes the conversation the desktop itself resumed in
// the window (the restore and makeRaw record it on the window, so it lives
// and dies with the window's server): it stays the window's own until the
// map names another, even before anything is typed in it. A window neither
// says anything usable about takes the newest real session of its folder
// that no other window owns and whose lines record that same folder.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_engine/tab_title/window_key.hpp"

namespace rpc_engine::persist {

// The window option holding the session the desktop resumed in a window.
inline constexpr const char* kResumedSessionOption = "@tivra_resume";

struct ResumeSeat {
  std::string cwd;
  std::optional<tab_title::WindowKey> window;  // none when tmux did not say
  std::string resumed;                         // the window's kResumedSessionOption, empty when none
};

// One id (or none) per seat, in order; no id is given to two seats, nor
// the session of a transcript in `taken` (another tab's).
// Blocking: reads the map and the project folders.
std::vector<std::optional<std::string>> resume_ids_for(const std::vector<ResumeSeat>& seats,
                                                       const std::set<std::filesystem::path>& taken = {});
std::optional<std::string> resume_id_for(const ResumeSeat& seat);

}  // namespace rpc_engine::persist
