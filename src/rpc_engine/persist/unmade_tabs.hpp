#pragma once
// Saved tabs that a restore could not make: the snapshot writes the tabs
// file from what tmux lists, which lacks them, so without this record the
// tab's folder and conversation would be gone for good after one failed
// start. Each stays in the file, in the phone's listing (as a tab that is
// not running) and in the reconciler's retries until a restore or a retry
// makes it (or finds it made), or the user closes it; once made it is a tab
// like any other. Kept by tabs file, for the life of the process.
//
// A tmux call that ran past its deadline tells nothing: a stalled server,
// or a slow hook of the user's run after the window was made, usually
// means tmux made the window anyway, launched or (when the hook held the
// rest of the command list and the call was ended) not. Such a tab is
// "unknown", not "not made": a listed window that is the tab (its name,
// its index, the conversation its launch resumes) settles the record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rpc_engine/persist/tab_start.hpp"
#include "rpc_engine/persist/tabs_file.hpp"

namespace rpc_engine::persist {

// Before the first retry of a tab; each failed retry doubles the wait, up
// to the last: a tab tmux refuses for good costs a try now and then, not
// every tick.
inline constexpr std::chrono::seconds kFirstUnmadeRetry{45};
inline constexpr std::chrono::seconds kLastUnmadeRetry{30 * 60};

struct UnmadeTab {
  PersistedWindow tab;
  // tmux did not answer in time: the window may be there.
  bool unknown = false;
  // The conversation the attempt's launch line resumed (none for a fresh
  // or raw tab): the window option its list records.
  std::optional<std::string> resumes;
  std::chrono::steady_clock::time_point tried{};
  std::chrono::seconds wait = kFirstUnmadeRetry;
  // A window that is the tab was found left before its launch, and typing
  // its launch line failed: the next try waits as a new attempt does.
  bool launch_into_window_failed = false;
  bool due(std::chrono::steady_clock::time_point now) const { return now - tried >= wait; }
};

// An attempt to make `tab` from `file` failed (again: the wait doubles).
void note_unmade_tab(const std::filesystem::path& file, const PersistedWindow& tab, bool unknown,
                     std::optional<std::string> resumes);
// Typing the launch line into the window found for the tab at `index`
// failed, or tmux did not show its pane.
void note_launch_into_window_failed(const std::filesystem::path& file, std::int64_t index);
// A restore from `file` made the saved tab at `index`, or found it there.
void note_tab_made(const std::filesystem::path& file, std::int64_t index);
// The user closed the saved tab shown at `index`: true when there was one.
bool drop_unmade_tab(const std::filesystem::path& file, std::int64_t index);
bool has_unmade_tabs(const std::filesystem::path& file);

// `window` (as tmux lists it now) is the window an attempt to make `u`
// that tmux did not answer in time made: it bears the tab's name, is not marked as the other kind, and
// either records the conversation the attempt resumed, or sits at the
// tab's index with no conversation recorded: launched when the attempt
// resumed none, or bearing no mark at all (its command list was cut
// right after the window was made).
bool window_is_unmade_tab(const WindowState& window, const UnmadeTab& u);

struct PlacedTab {
  UnmadeTab unmade;  // its tab at the index it is saved and listed at now
  // The window that is the tab, left before its launch: the tab is saved
  // at that window's index in its place.
  std::optional<WindowState> window;
};
// The unmade tabs of `file` against `windows` (every window of the
// session, by index, as tmux lists them now). A tab whose window is there
// and launched is made: its record goes. One whose window is there
// unlaunched stays, placed on it. Any other keeps its index, or when a
// window holds it now (a tab made since at the first free index) is
// placed at the first index after every other, and its record moves with
// it, so the next start makes it there and the phone closes it there.
std::vector<PlacedTab> place_unmade_tabs(const std::filesystem::path& file,
                                         const std::map<std::int64_t, WindowState>& windows);

}  // namespace rpc_engine::persist
