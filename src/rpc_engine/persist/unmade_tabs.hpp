#pragma once
// Saved tabs that a restore could not make: the snapshot writes the tabs
// file from what tmux lists, which lacks them, so without this record the
// tab's folder and conversation would be gone for good after one failed
// start. Each stays in the file, in the phone's listing (as a tab that is
// not running) and in the reconciler's retries until a restore or a retry
// makes it (or finds it made), or the user closes it; once made it is a tab
// like any other. A tab that waits for the user (one of an earlier
// version's file) is listed and saved the same way, but only the user
// starts it. Kept by tabs file, for the life of the process.
//
// A tmux call that ran past its deadline tells nothing: a stalled server,
// or a slow hook of the user's run after the window was made, usually
// means tmux made the window anyway, launched or (when the hook held the
// rest of the command list and the call was ended) not. Such a tab is
// "unknown", not "not made": a listed window that attempt made (by the
// attempt's own mark, terminal/tab_mark.hpp) settles the record. A window
// the user opened, at the tab's index and under its name or not, is never
// taken for the tab.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rpc_engine/persist/tab_start.hpp"
#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/terminal/tab_mark.hpp"

namespace rpc_engine::persist {

// Before the first retry of a tab; each failed retry doubles the wait, up
// to the last: a tab tmux refuses for good costs a try now and then, not
// every tick.
inline constexpr std::chrono::seconds kFirstUnmadeRetry{45};
inline constexpr std::chrono::seconds kLastUnmadeRetry{30 * 60};

// The unanswered attempts a record keeps, newest last.
inline constexpr std::size_t kUnansweredAttemptsKept = 8;

struct UnmadeTab {
  PersistedWindow tab;
  // The attempts tmux did not answer in time: the window of each may be
  // there, or come.
  std::vector<terminal::TabAttempt> unanswered;
  std::chrono::steady_clock::time_point tried{};
  std::chrono::seconds wait = kFirstUnmadeRetry;
  // A window that is the tab was found left before its launch, and typing
  // its launch line failed: the next try waits as a new attempt does.
  bool launch_into_window_failed = false;
  bool due(std::chrono::steady_clock::time_point now) const { return now - tried >= wait; }
};

// An attempt to make `tab` from `file` failed (again: the wait doubles);
// `unanswered` when tmux did not answer it in time.
void note_unmade_tab(const std::filesystem::path& file, const PersistedWindow& tab,
                     std::optional<terminal::TabAttempt> unanswered);
// A saved tab that no start makes on its own (PersistedWindow::waits_for_user):
// it is listed and saved, in its folder and resuming nothing, until the
// user starts or closes it. A record the tab has already is kept.
void note_tab_waiting_for_user(const std::filesystem::path& file, PersistedWindow tab);
// Typing the launch line into the window found for the tab at `index`
// failed, or tmux did not show its pane.
void note_launch_into_window_failed(const std::filesystem::path& file, std::int64_t index);
// A restore from `file` made the saved tab at `index`, or found it there.
void note_tab_made(const std::filesystem::path& file, std::int64_t index);
// The user closed the saved tab shown at `index`: true when there was one.
bool drop_unmade_tab(const std::filesystem::path& file, std::int64_t index);
bool has_unmade_tabs(const std::filesystem::path& file);

// `window` (as tmux lists it now, with its shell's facts) is the window an
// attempt to make `u` that tmux did not answer in time made.
bool window_is_unmade_tab(const WindowState& window, const UnmadeTab& u);

struct PlacedTab {
  UnmadeTab unmade;  // its tab at the index it is saved and listed at now
  // The window that is the tab, left before its launch: the tab is saved
  // at that window's index in its place.
  std::optional<WindowState> window;
};
// The unmade tabs of `file` against `windows` (every window of the
// session, by index, as tmux lists them now, with the shell facts of those
// that bear no mark of ours: terminal::read_shell_facts). A tab whose window is there
// and launched is made: its record goes. One whose window is there
// unlaunched stays, placed on it. Any other keeps its index, or when a
// window holds it now (a tab made since at the first free index) is
// placed at the first index after every other, and its record moves with
// it, so the next start makes it there and the phone closes it there.
std::vector<PlacedTab> place_unmade_tabs(const std::filesystem::path& file,
                                         const std::map<std::int64_t, WindowState>& windows);

}  // namespace rpc_engine::persist
