#pragma once
// What the watcher knows of a session's latest turn, and the turns the
// phone was shown as thinking and not yet as finished, kept in a 0600 file
// beside the token file: after a restart, or a crash, the watcher takes
// them up again and gives each its end.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace rpc_engine::live_activity {

struct PaneTurn {
  std::int64_t pid = 0;  // the pane it was last seen in
  // That pane's window index (its pane key) and its tmux server's tag;
  // none and empty for a turn kept by an earlier version.
  std::optional<std::int64_t> window_index;
  std::string server;
  std::string prompt_id;
  double started_at = 0;  // the turn's start as the phone is shown it
  // When it began by its transcript (else when it was first seen): a stop
  // after this ends it.
  double since = 0;
  bool in_flight = false;
  // Shown, then ended by its transcript or the agent's stop: a line of the
  // turn written after `ended_at` (the later of that stop and the turn's
  // last line then) opens it again. Never after the sweep's end or its
  // pane's.
  bool reopenable = false;
  double ended_at = 0;
  bool operator==(const PaneTurn&) const = default;
};

// Kept by transcript: a pane missing from one listing (tmux slow or
// failing for a moment) finds its turn as it left it.
using SessionTurns = std::map<std::filesystem::path, PaneTurn>;

// "live_activity_turns.json" beside the token file.
std::filesystem::path in_flight_file_path();
// The turns in flight as saved; nothing from a missing or broken file.
SessionTurns load_in_flight_turns(const std::filesystem::path& file);
// Saves the turns of `turns` that are in flight (the whole file replaced).
void save_in_flight_turns(const std::filesystem::path& file, const SessionTurns& turns);

}  // namespace rpc_engine::live_activity
