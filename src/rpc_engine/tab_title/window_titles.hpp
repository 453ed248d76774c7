#pragma once
// A short title for every tab: a name the user gave the window wins;
// otherwise the title last remembered for the window (kept per window id
// in a small file in the gated folder, so it survives a restart).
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
std::string thematic_title(std::string_view name, std::int64_t pane_pid, const std::optional<std::string>& key,
                           const LiveWindows* live = nullptr);
bool looks_like_user_window_name(std::string_view name);
void remember_window_title(const std::optional<std::string>& key, std::string_view title);
std::optional<std::string> remembered_window_title(const std::optional<std::string>& key);
std::filesystem::path window_title_map_path();
// Drops the titles of windows missing from a successful live listing and
// rewrites the file when any went.
void forget_dead_window_titles(const std::set<std::string>& live);
void reset_window_titles_for_tests();

}  // namespace rpc_engine::tab_title
