#pragma once
// Which kind of tab a hook event comes from, the tmux window the agent runs
// in, and the pane-session map that ties windows to agent sessions.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace tivra_ride1_hook {

struct WindowIdentity {
  std::string tmux_session = "detached";
  std::string window_id = "@detached";
  std::int64_t window_index = -1;
  // The tmux server's tag (tivra_base::tmux_server); empty when unknown.
  std::string server;
};

// What one tmux call tells about the pane: the window's tiv-tab option and
// the window identity. Asked once per process.
struct TmuxAnswer {
  bool ran = false;            // tmux ran within its deadline and exited 0
  // TMUX is set but tmux gave no answer: none within its deadline, or it
  // could not be started for want of a resource. Which tab the call comes
  // from can't be told then (a tmux that is not there, or that answers
  // with an error, has told: the call is outside our tabs' reach).
  bool untold = false;
  std::string tiv_option;      // trimmed value of @tivra_tiv_tab
  std::optional<WindowIdentity> window;
};

inline constexpr std::chrono::milliseconds kTmuxDeadline{4000};

// Runs tmux once (only when TMUX is set) and remembers the answer.
const TmuxAnswer& tmux_answer();
// Starts that tmux call now, so it runs while the event is read and
// classified; tmux_answer() then waits for it. A call that cannot start
// here is made again, in full, on first use.
void start_tmux_answer();
// Parses display-message output "<tiv>\t<session>\t<window id>\t<index>",
// then the server's tag.
TmuxAnswer parse_tmux_answer(std::string_view output);

bool is_tiv_tab();
bool is_raw_terminal_tab();
WindowIdentity resolve_window();
// The call comes from inside tmux, but which window it is could not be told
// (TmuxAnswer::untold): no card or claim can name its tab.
bool tab_untold();

// True for a tmux command line with a short flag cluster holding d, or
// "--detach" anywhere.
bool tmux_is_detached(std::string_view command);
// "~/x" with HOME set becomes HOME/x; anything else is returned unchanged.
std::string expand_tilde(const std::string& text);

// The map file: CLAUDE_CONFIG_DIR, else $HOME/.claude; none without both.
std::optional<std::filesystem::path> pane_sessions_path();
// One window's entry: its agent's transcript and session, and the tag of
// the tmux server the window is on (left out when unknown; the desktop
// trusts an entry only for the server it names).
struct PaneSession {
  std::string transcript_path;
  std::string session_id;
  std::string server;
};
// The map after setting `window_id`'s entry at `now`, aging out entries
// older than 7 days and keeping at most the 200 newest.
tivra_base::Json update_pane_map(tivra_base::Json map, const std::string& window_id, const PaneSession& entry,
                                 std::int64_t now);
// True when the map needs no write for this event: `window_id`'s entry
// holds exactly this transcript, session and server (the turn marks earlier
// versions kept there aside) and is less than an hour old, and no entry
// would be aged out or cut by the 200-entry cap.
bool pane_map_is_current(const tivra_base::Json& map, const std::string& window_id, const PaneSession& entry,
                         std::int64_t now);

// The turn marks: when the agent took a prompt in (UserPromptSubmit) and
// when it stopped (Stop), one line each, appended to a journal beside the
// map that no writer rewrites. Every tab's hooks append to it at once
// without a lock, so no mark is lost to another's write, however long
// another process holds the map. The desktop reads the journal and the
// one before it (the journal is set aside at kTurnMarksCap bytes).
inline constexpr std::uintmax_t kTurnMarksCap = 256 * 1024;
// "tivra-pane-marks.jsonl" beside the map; none without a map.
std::optional<std::filesystem::path> turn_marks_path();
// Where the mark was made: the window when tmux told it, and the pane and
// its server's process from the agent's environment (TMUX_PANE, TMUX),
// which need no tmux, so a mark made while tmux is slow still names its
// pane.
struct MarkPlace {
  std::optional<WindowIdentity> window;
  std::string pane_id;             // "%5"; empty when unknown
  std::optional<std::int64_t> tmux_pid;
};
MarkPlace mark_place_from_environment(std::optional<WindowIdentity> window);
// The journal line for the event ("prompt" for UserPromptSubmit, "stop"
// for Stop; none for any other event, or with no place to name).
std::optional<tivra_base::Json> turn_mark_line(std::string_view event_name, const PaneSession& session,
                                               const MarkPlace& place, std::int64_t now_ms);
// Appends one line whole; sets the journal aside first when it has grown
// past kTurnMarksCap. Silent on every failure.
void append_turn_mark(const std::filesystem::path& journal, const tivra_base::Json& line);
// Updates the map and the turn marks for this event; silent on every
// failure.
void record_pane_session(const tivra_base::Json& event);

}  // namespace tivra_ride1_hook
