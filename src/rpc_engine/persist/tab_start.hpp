#pragma once
// Whether a saved tab's window got its agent. A start can end anywhere (a
// crash, Quit, SIGKILL, an update's relaunch): a window an earlier start
// made for a saved tab may have been left before its launch line was
// typed, a bare shell in no folder of the tab's. Every launch line records
// the window's agent pane in the same tmux command that types it
// (terminal::launch_line_commands), so a window without that record never
// had a launch line typed. Such a window is the saved tab's when it sits at
// the tab's index under the tab's name, not marked as the other kind of tab.
#include <cstdint>
#include <string>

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
  bool operator==(const WindowState&) const = default;
};

enum class TabStart {
  OtherWindow,  // not the saved tab's window
  Started,      // its launch line was typed, or something other than a shell runs in it
  NeverUsed,    // left before its launch, and nobody has used its shell since
  UsedSince,    // left before its launch, but split, or a line was run in its shell
};

TabStart tab_start(const WindowState& window, const PersistedWindow& saved);

// The tab's agent never started in the window: the saved tab still says
// what the window is for.
inline bool agent_never_started(TabStart s) { return s == TabStart::NeverUsed || s == TabStart::UsedSince; }

}  // namespace rpc_engine::persist
