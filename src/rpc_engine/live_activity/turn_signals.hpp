#pragma once
// The agent's latest turn, read from its transcript (followed by its place,
// so a long turn never drops out of view): the id of the line that opened
// it, when that was, and whether the lines since say it is over.
#include <filesystem>
#include <optional>
#include <string>

namespace rpc_engine::live_activity {

struct TurnSignals {
  std::string prompt_id;  // empty: not found
  // The opening line's "timestamp", Unix seconds; none when it has none.
  std::optional<double> began_at;
  // The user's interruption, or an answer whose stop reason ends the turn.
  // A text alone never ends it: the agent writes an answer's text before
  // the tool request that may follow it.
  bool turn_ended = false;
  // The "timestamp" of the turn's latest line the agent wrote; none when
  // its lines carry none.
  std::optional<double> last_at;
};

// Any failure gives empty signals.
TurnSignals latest_turn_signals(const std::filesystem::path& transcript);

}  // namespace rpc_engine::live_activity
