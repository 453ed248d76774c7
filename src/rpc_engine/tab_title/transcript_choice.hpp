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

namespace rpc_engine::tab_title {

// Blocking: reads the map, the pane's working folder and lists the live
// windows (one tmux call under the runner's deadline).
std::optional<std::filesystem::path> choose_title_transcript(const std::optional<std::string>& key,
                                                             std::int64_t pane_pid);

// The live windows' ids, or none when tmux could not list them.
using LiveWindowLister = std::optional<std::set<std::string>> (*)();
// Tests replace the tmux listing; nullptr restores it.
void set_live_window_lister_for_tests(LiveWindowLister lister);
void reset_cwd_assignments_for_tests();

}  // namespace rpc_engine::tab_title
