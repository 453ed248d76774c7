#pragma once
// Which transcript a tab's title is written from. The hook's pane-session
// map decides when it names a real, uncontested session for the window;
// otherwise the pane's project folder does, and windows whose agents share
// one working folder are handed different transcripts (each window keeps
// the one it was given while it stays real and unclaimed).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rpc_engine/tab_title/window_key.hpp"

namespace rpc_engine::tab_title {

// Every window on our tmux server (`list-panes -a`, under the runner's
// deadline) as its key's text, with the server's tag; none when tmux could
// not list them. A window listing takes this once per request and hands it
// to every window's title.
struct LiveWindowSet {
  std::string server;
  std::set<std::string> keys;
  // The windows (keys' texts) whose agent pane (the recorded one, or the
  // only or oldest pane of a window without a record) runs something other
  // than a bare shell: an agent runs there.
  std::set<std::string> running_agents = {};
};
using LiveWindows = std::optional<LiveWindowSet>;
LiveWindows live_window_ids();
// The list-panes format parse_live_windows reads, each field followed by
// `mark` (terminal/marked_fields.hpp): a pane's command may hold tabs and
// line feeds.
std::string live_panes_format(std::string_view mark);
// The set from a listing in that format (panes without a usable window key
// are left out); nothing when the listing has not the format's shape.
std::optional<LiveWindowSet> parse_live_windows(std::string_view output, std::string_view mark);

// Blocking: reads the map and the pane's working folder. `live` is the
// request's live-window listing; without one, tmux is asked here. A key
// that is not usable counts as none.
std::optional<std::filesystem::path> choose_title_transcript(const std::optional<WindowKey>& key,
                                                             std::int64_t pane_pid, const LiveWindows* live = nullptr);

using LiveWindowLister = LiveWindows (*)();
// Tests replace the tmux listing; nullptr restores it.
void set_live_window_lister_for_tests(LiveWindowLister lister);
void reset_cwd_assignments_for_tests();

}  // namespace rpc_engine::tab_title
