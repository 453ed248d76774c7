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
// The hook's records as (window id, transcript) for the windows of
// `server` (an entry of another server, or of none, is never this server's
// window, whatever its id): the map's entries, and the windows its turn
// marks name later than the map does; transcripts trimmed, empty ones left
// out.
std::vector<std::pair<std::string, std::filesystem::path>> hook_transcripts_of_server(std::string_view server);
// The transcript the map records for the window on its server, when it is a file.
std::optional<std::filesystem::path> session_jsonl_for_window(const WindowKey& window);
// Transcripts that two or more of the server's windows name, of windows
// the server still lists (all of them when the listing fails).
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
// The hook's record for the window, when its transcript is a session with
// a turn (or a prompt) no other window the server lists also names and the
// pane's process lives; none when the pane's session cannot be told.
std::optional<PaneSession> pane_session(const WindowKey& window, std::int64_t pid, std::string_view pane_id = {});
std::optional<std::filesystem::path> session_jsonl_for_pane(const WindowKey& window, std::int64_t pid);

// The user prompts of a transcript (its last 4 MiB), in file order. The
// result is cached per (path, size, modification time); the shared form
// hands out the cached list itself, without a copy.
std::vector<std::string> collect_session_user_prompts(const std::filesystem::path& path);
std::shared_ptr<const std::vector<std::string>> session_user_prompts(const std::filesystem::path& path);

}  // namespace rpc_engine::tab_title
