#pragma once
// Which agent transcript belongs to the agent running in a tmux pane:
// the one the hook's pane-session map records for its window (by window id
// on its server). Agents in one folder share a project folder, so the
// folder's newest transcript may be another tab's: whatever follows one
// pane's session (its cards, its working state, its turns) asks the map.
// Scratch runs of the agent (reviewers, judges, title jobs in temporary
// folders) never count.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rpc_engine/tab_title/window_key.hpp"

namespace rpc_engine::tab_title {

struct LiveWindowSet;  // transcript_choice.hpp

// The process's working folder (/proc/<pid>/cwd on Linux, lsof on macOS).
std::optional<std::string> pane_cwd(std::int64_t pid);
// The gated folder's "projects" when it is a folder, else the agent's
// default projects folder.
std::optional<std::filesystem::path> title_projects_dir();
// A transcript of a real session: not a scratch run's, with a turn (or a
// prompt) in it.
bool is_real_session_jsonl(const std::filesystem::path& path);
std::filesystem::path pane_session_map_path();
// The hook's journal of turn marks beside the map ("tivra-pane-marks.jsonl";
// the one set aside before it is "<journal>.1").
std::filesystem::path turn_marks_path();
// Which window a conversation belongs to, one rule for every reader (the
// turn watcher, the listing's working state, the cards, the titles, the
// snapshot's resume ids): the window whose agent last took it up. The
// hook's records of `server`'s windows (an entry of another server, or of
// none, is never this server's window, whatever its id) are the map's
// entries and the windows its turn marks name later than the map does.
// Records naming one transcript contest it only while the server lists
// both windows (a window closed after its conversation was resumed in
// another tab claims nothing); of those, the record written later owns it,
// and where the times cannot tell, the window whose agent pane runs an
// agent. A transcript whose owner cannot be told (a failed listing, a tie)
// is no window's.
struct ServerConversations {
  // The owners as (window id, transcript): each transcript once,
  // transcripts trimmed, empty ones left out.
  std::vector<std::pair<std::string, std::filesystem::path>> owned;
  // The windows whose recorded transcript another window took up since:
  // the conversation their agent had is no longer theirs.
  std::set<std::string> moved_on;
  // Transcripts two or more of the server's windows name whose owner
  // cannot be told (normalised).
  std::set<std::filesystem::path> contested;
};
// Blocking: reads the map and the journal, and lists the server's windows
// (or takes `live`, a listing the caller has) when two records name one
// transcript.
ServerConversations conversations_of_server(std::string_view server, const std::optional<LiveWindowSet>* live = nullptr);
// Its owners alone.
std::vector<std::pair<std::string, std::filesystem::path>> hook_transcripts_of_server(std::string_view server);
// The transcript the window owns, when it is a file.
std::optional<std::filesystem::path> session_jsonl_for_window(const WindowKey& window);
std::set<std::filesystem::path> contested_hook_transcripts(std::string_view server);
// The pane's own session as the hook recorded it for the window: its
// transcript, and the marks of the last prompt the agent took in and of its
// last stop in that session (Unix seconds; none until the hook saw one),
// made in the window or, given its id ("%5"), in the pane.
struct PaneSession {
  std::filesystem::path transcript;
  std::optional<double> prompted_at;
  std::optional<double> stopped_at;
};
// The hook's record for the window, when the window owns its transcript
// (above), the transcript is a session with a turn (or a prompt) and the
// pane's process lives; none when the pane's session cannot be told.
std::optional<PaneSession> pane_session(const WindowKey& window, std::int64_t pid, std::string_view pane_id = {});
std::optional<std::filesystem::path> session_jsonl_for_pane(const WindowKey& window, std::int64_t pid);

// The user prompts of a transcript (its last 4 MiB), in file order. The
// result is cached per (path, size, modification time); the shared form
// hands out the cached list itself, without a copy.
std::vector<std::string> collect_session_user_prompts(const std::filesystem::path& path);
std::shared_ptr<const std::vector<std::string>> session_user_prompts(const std::filesystem::path& path);

}  // namespace rpc_engine::tab_title
