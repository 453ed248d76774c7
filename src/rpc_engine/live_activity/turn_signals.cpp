#include "rpc_engine/live_activity/turn_signals.hpp"

#include "rpc_engine/tab_title/transcript_follow.hpp"

namespace rpc_engine::live_activity {

TurnSignals latest_turn_signals(const std::filesystem::path& transcript) {
  auto facts = tab_title::follow_transcript(transcript);
  if (!facts) return {};
  return TurnSignals{std::move(facts->turn.id), facts->turn.began_at, facts->turn.ended, facts->turn.last_at};
}

}  // namespace rpc_engine::live_activity
