#pragma once
// The agent's turn, read from the tail of its transcript: the id of the
// latest real user prompt and whether the turn it started has ended.
#include <filesystem>
#include <string>

namespace rpc_engine::live_activity {

struct TurnSignals {
  std::string prompt_id;  // empty: not found
  // The lines after the latest prompt (after the window's start when no
  // prompt is in it) end with the turn over: an assistant line that leaves
  // no tool request unanswered or whose stop reason ends the turn, or the
  // user's interruption. A tool request, a tool result or a line of
  // thinking keeps the turn going.
  bool turn_ended = false;
};

// Reads at most the last 65,536 bytes; any failure gives empty signals.
TurnSignals latest_turn_signals(const std::filesystem::path& transcript);

}  // namespace rpc_engine::live_activity
