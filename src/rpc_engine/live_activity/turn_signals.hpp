#pragma once
// The agent's turn, read from the tail of its transcript: the id of the
// latest real user prompt and the uuid of the latest assistant line.
#include <filesystem>
#include <string>

namespace rpc_engine::live_activity {

struct TurnSignals {
  std::string prompt_id;       // empty: not found
  std::string assistant_uuid;  // empty: not found
};

// Reads at most the last 65,536 bytes; any failure gives empty signals.
TurnSignals latest_turn_signals(const std::filesystem::path& transcript);

}  // namespace rpc_engine::live_activity
