#include "rpc_engine/persist/window_resume.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"

namespace rpc_engine::persist {
namespace {

namespace fs = std::filesystem;

// The transcript the window owns, when it is a real session of the seat's
// own folder: `--resume` is looked up in the folder the agent starts in,
// so a transcript elsewhere could never be resumed there.
std::optional<fs::path> mapped_transcript_of(const ResumeSeat& seat,
                                             const std::vector<std::pair<std::string, fs::path>>& owned) {
  if (!seat.window || !seat.window->usable()) return std::nullopt;
  const auto folders = project_folders(seat.cwd);
  for (const auto& [id, transcript] : owned) {
    if (id != seat.window->id) continue;
    const fs::path p = transcript.lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    const bool in_folder = std::any_of(folders.begin(), folders.end(),
                                       [&](const fs::path& f) { return f.lexically_normal() == p.parent_path(); });
    if (!in_folder || !jsonl_has_real_user_prompt(p) || !resume_id_of(p)) return std::nullopt;
    return p;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::optional<std::string>> resume_ids_for(const std::vector<ResumeSeat>& seats,
                                                       const std::set<fs::path>& taken) {
  std::vector<std::optional<std::string>> ids(seats.size());
  std::vector<bool> settled(seats.size(), false);
  // The map entries of every server the seats are on (one, in practice).
  std::set<std::string> servers;
  for (const auto& seat : seats)
    if (seat.window && seat.window->usable()) servers.insert(seat.window->server);
  std::set<fs::path> owned;
  auto own = [&](const fs::path& p) {
    owned.insert(p);
    owned.insert(p.lexically_normal());
  };
  for (const auto& p : taken) own(p);
  for (const auto& server : servers) {
    const auto conversations = tab_title::conversations_of_server(server);
    // Every window's own transcript is off limits to the others, whether or
    // not that window is one of the seats.
    for (const auto& entry : conversations.owned) own(entry.second);
    for (std::size_t i = 0; i < seats.size(); ++i) {
      if (settled[i] || !seats[i].window || seats[i].window->server != server) continue;
      if (auto p = mapped_transcript_of(seats[i], conversations.owned)) {
        ids[i] = resume_id_of(*p);
        settled[i] = true;
      } else if (conversations.moved_on.contains(seats[i].window->id)) {
        // Its agent's conversation goes on in another tab: the window
        // resumes none, never another of its folder's.
        settled[i] = true;
      }
    }
  }
  // The conversations the desktop resumed, before any window falls back to
  // a folder's newest: a restored tab nobody has typed in yet keeps its own,
  // and no other tab of the folder takes it.
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (settled[i] || seats[i].resumed.empty()) continue;
    auto p = transcript_of_id(seats[i].cwd, seats[i].resumed);
    if (!p || owned.contains(*p) || owned.contains(p->lexically_normal())) continue;
    own(*p);
    ids[i] = resume_id_of(*p);
    settled[i] = true;
  }
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (settled[i]) continue;
    auto newest = newest_real_session_in(project_folders(seats[i].cwd), owned, seats[i].cwd);
    if (!newest) continue;
    own(*newest);
    ids[i] = resume_id_of(*newest);
  }
  return ids;
}

std::optional<std::string> resume_id_for(const ResumeSeat& seat) { return resume_ids_for({seat}).front(); }

}  // namespace rpc_engine::persist
