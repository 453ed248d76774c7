#pragma once
// Whether a saved tab's window got its agent. A start can end anywhere (a
// crash, Quit, SIGKILL, an update's relaunch): a window an earlier start
// made for a saved tab may have been left before its launch line was
// typed, a bare shell in no folder of the tab's. Every launch line records
// the window's agent pane in the same tmux command that types it
// (terminal::launch_line_commands), so a window without that record never
// had a launch line typed. A line that reached its shell may still have
// started nothing (its folder is gone for now, the agent failed at its
// start): the snapshot marks a window once it sees its agent run
// (terminal::kAgentRanOption), and until then the launched tab is no more
// than a bare shell. Such a window is the saved tab's when it sits at the
// tab's index under the tab's name, not marked as the other kind of tab,
// and carries a mark this program puts on the windows it makes for tabs
// (its kind's tag, the conversation it resumes, its launch record): a
// window with none of them was opened by the user, whose shell is never
// typed into, however idle.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rpc_engine/persist/tabs_file.hpp"

namespace rpc_engine::persist {

// One window of the session as tmux lists it, with its active pane.
struct WindowState {
  std::int64_t index = 0;
  std::string id;          // "@N"
  std::string name;
  bool tiv = false;        // @tivra_tiv_tab is "1"
  bool raw = false;        // @raw is "1"
  std::string agent_pane;  // @tivra_agent_pane: set once a launch line was typed
  std::string resumed;     // @tivra_resume: the conversation a launch resumed (or was to resume)
  std::int64_t panes = 0;
  std::string pane_id;     // the active pane, "%N"
  std::int64_t pane_pid = 0;
  std::string command;     // the active pane's current command
  std::int64_t history = 0;   // lines scrolled off the top
  std::int64_t cursor_y = 0;  // the cursor's line on the screen
  bool agent_ran = false;     // kAgentRanOption is set: its agent was seen running
  std::string tab_mark;       // @tivra_tab_mark: the attempt that made it (terminal/tab_mark.hpp)
  // What the system says of the active pane's shell, read only where it is
  // asked for (terminal::read_shell_facts): the tab mark in the environment
  // it was started with, and when it started (unix seconds).
  std::optional<std::string> shell_mark;
  std::optional<std::int64_t> shell_started;
  bool operator==(const WindowState&) const = default;
};

// The window carries a mark this program sets on the windows it makes for
// tabs (its kind's tag, the attempt that made it, a launch record, the
// conversation it resumes, its agent seen running): a window with none was
// opened by the user, and is never saved, restored or launched as a tab.
bool bears_a_mark_of_ours(const WindowState& window);

enum class TabStart {
  OtherWindow,  // not the saved tab's window
  UsersWindow,  // at the tab's index under its name, but opened by the user: the saved entry is that window
  Started,      // its agent runs or ran since its launch, or another pane of the user's is in front
  NotRunSince,  // its launch line reached its shell, but its agent was never seen running there
  NeverUsed,    // left before its launch, and nobody has used its shell since
  UsedSince,    // left before its launch, but split, or a line was run in its shell
};

TabStart tab_start(const WindowState& window, const PersistedWindow& saved);

// The window was left before its launch line was typed: an earlier start
// ended while making the tab.
inline bool left_before_launch(TabStart s) { return s == TabStart::NeverUsed || s == TabStart::UsedSince; }
// The tab's agent never ran in the window: the saved tab still says what
// the window is for (its folder, its conversation).
inline bool agent_never_ran(TabStart s) { return left_before_launch(s) || s == TabStart::NotRunSince; }
// The window's agent pane is in front and runs something other than a bare
// shell: its agent runs (what the reconciler also takes for a live tab).
bool agent_seen_running(const WindowState& window);

// A pane as tmux shows it right before a launch line is typed into it.
struct PaneLook {
  std::string pane_id;     // "%N"
  std::string window_id;   // its window, "@N"
  std::int64_t panes = 0;  // its window's panes
  std::string command;     // its current command
  std::int64_t history = 0;
  std::int64_t cursor_y = 0;
  std::int64_t activity = 0;  // the window's last output, unix seconds
  std::string agent_pane;     // its window's @tivra_agent_pane
  std::int64_t pid = 0;       // its shell
  bool operator==(const PaneLook&) const = default;
};
// display-message format of a PaneLook, its fields split by tabs.
inline constexpr const char* kPaneLookFormat =
    "#{pane_id}\t#{window_id}\t#{window_panes}\t#{pane_current_command}\t#{history_size}\t#{cursor_y}\t#{window_activity}\t"
    "#{@tivra_agent_pane}\t#{pane_pid}";
// Nothing unless the output holds every field.
std::optional<PaneLook> parse_pane_look(std::string_view out);

// How long after its start a fresh shell may still be drawing its prompt.
inline constexpr std::int64_t kPromptDrawSeconds = 5;
// The shell of pane `pane_id` in window `window_id` has shown nothing but what it drew when
// it started, its prompt: it is the only pane, a shell with no launch line
// typed, its cursor on the first line with nothing scrolled off, and its
// window's last output came while the shell (started at `shell_started`,
// unix seconds) was still drawing its prompt. A line typed but not sent,
// a line run, a screen cleared since, all make output later (a typed key
// is echoed), so any of them leaves the pane to the user.
bool shell_shows_only_its_prompt(const PaneLook& pane, const std::string& pane_id, const std::string& window_id,
                                 std::optional<std::int64_t> shell_started);

}  // namespace rpc_engine::persist
