#pragma once
// Which window an attempt to make a tab made. A tmux call that runs past
// its deadline tells nothing: tmux usually makes the window anyway (a
// stalled server answers late; a slow hook of the user's after the making
// holds the rest of the command list, which is dropped when the call is
// ended), and the user may open a window of their own meanwhile, at any
// index and under any name. So a window is an attempt's only by a mark
// unique to that attempt, set by the very tmux command list that made it:
// a window option set right after the making, and, where the making
// command takes it (new-window -e), the same mark in the environment of the
// shell tmux starts there, which a list cut right after the making still
// leaves. A user's window carries neither, nor does one any other attempt
// made. A new session's first window gets no such variable (tmux takes
// "-e" on new-session only from 3.2 on): a list cut right after that making
// leaves a bare window whose shell started within the attempt's own time.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rpc_engine/persist/tab_start.hpp"

namespace rpc_engine::terminal {

inline constexpr const char* kTabMarkOption = "@tivra_tab_mark";
inline constexpr const char* kTabMarkVariable = "TIVRA_TAB_MARK";

struct TabAttempt {
  std::string mark;
  // The making command puts the mark in its shell's environment.
  bool in_shell_environment = false;
  // The attempt's own time, unix seconds: from before its call to when the
  // call ended.
  std::int64_t began = 0;
  std::int64_t ended = 0;
  bool operator==(const TabAttempt&) const = default;
};

// A new attempt, begun now, with a fresh mark.
TabAttempt begin_tab_attempt(bool in_shell_environment);
// Its call has ended (answered or not): now.
void end_tab_attempt(TabAttempt& attempt);

// "-e" "TIVRA_TAB_MARK=<mark>", for the new-window that makes the window.
std::vector<std::string> tab_mark_environment(const TabAttempt& attempt);
// Records the attempt on the window `target` names, for the command list
// right after the command that makes it.
std::vector<std::string> tab_mark_command(const std::string& target, const TabAttempt& attempt);

// `window`, as tmux lists it with its shell's facts (read_shell_facts), is
// the one the attempt made.
bool window_made_by(const persist::WindowState& window, const TabAttempt& attempt);

// Blocking: reads the shell facts of every window that bears no mark of
// ours (only such a window can be one a cut list left).
void read_shell_facts(std::map<std::int64_t, persist::WindowState>& windows);

}  // namespace rpc_engine::terminal
