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
// trusts an entry only for the server it names). The last prompt the agent
// took in and the last time it stopped (Unix milliseconds, left out until
// seen) tell the desktop where the session's turns begin and end: a turn's
// text alone never says it is over.
struct PaneSession {
  std::string transcript_path;
  std::string session_id;
  std::string server;
  std::optional<std::int64_t> prompted_at_ms;
  std::optional<std::int64_t> stopped_at_ms;
};
// The map after setting `window_id`'s entry at `now`, aging out entries
// older than 7 days and keeping at most the 200 newest.
tivra_base::Json update_pane_map(tivra_base::Json map, const std::string& window_id, const PaneSession& entry,
                                 std::int64_t now);
// True when the map needs no write for this event: `window_id`'s entry
// holds exactly this transcript, session and server and is less than an
// hour old, and no entry would be aged out or cut by the 200-entry cap.
bool pane_map_is_current(const tivra_base::Json& map, const std::string& window_id, const PaneSession& entry,
                         std::int64_t now);
// The entry this event writes for `window_id`: its transcript, session and
// server; the turn marks of the window's current entry when that names the
// same transcript; and `now_ms` as the prompt's mark for UserPromptSubmit,
// as the stop's for Stop.
PaneSession pane_session_for_event(const tivra_base::Json& map, const std::string& window_id, PaneSession entry,
                                   std::string_view event_name, std::int64_t now_ms);
// Updates the map for this event; silent on every failure.
void record_pane_session(const tivra_base::Json& event);

}  // namespace tivra_ride1_hook
