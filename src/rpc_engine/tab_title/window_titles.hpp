#pragma once
// A short title for every tab: a name the user gave the window wins;
// otherwise the title last remembered for the window (kept per window id
// and tmux server in a small file in the gated folder, so it survives a
// restart of the program but never passes to a window of a new server).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rpc_engine/tab_title/transcript_choice.hpp"

namespace rpc_engine::tab_title {

inline constexpr std::size_t kRememberedTitles = 128;

// Blocking (reads and writes the title file): call off the runtime.
// `live` is the request's live-window listing (live_window_ids()).
// A key that is not usable counts as none.
std::string thematic_title(std::string_view name, std::int64_t pane_pid, const std::optional<WindowKey>& key,
                           const LiveWindows* live = nullptr);
bool looks_like_user_window_name(std::string_view name);
// The title map's keys are WindowKey::text(); an entry under any other key
// (a plain id from an older file) is never shown and goes at the next
// pruning.
void remember_window_title(const std::optional<WindowKey>& key, std::string_view title);
std::optional<std::string> remembered_window_title(const std::optional<WindowKey>& key);
std::filesystem::path window_title_map_path();
// Drops the titles whose keys are missing from a successful live listing
// (LiveWindowSet::keys) and rewrites the file when any went.
void forget_dead_window_titles(const std::set<std::string>& live);
void reset_window_titles_for_tests();

}  // namespace rpc_engine::tab_title
