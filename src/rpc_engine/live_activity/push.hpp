#pragma once
// One live-activity update or end for one registration, delivered through
// the relay service: fetch a challenge, sign it with the desktop identity,
// post the update. A token the relay reports as dead is evicted.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/keypair.hpp"
#include "rpc_engine/live_activity/registry.hpp"

namespace rpc_engine::live_activity {

// TIVRA_RELAY_BASE trimmed when not blank (trailing "/" kept), else the
// built-in relay base (also when the override is not a usable address).
std::string relay_base_setting();

Json build_content_state(std::string_view phase, std::string_view title, double started_at, double now,
                         std::int64_t elapsed, std::int64_t session_count, std::int64_t oldest_elapsed,
                         const Json& options, std::string_view relay_base);

// Never fails: every outcome is a line on standard error or an eviction.
// Blocking (HTTP): call it from the watcher's own thread.
void push_turn(Registry& registry, const std::string& pair_id, std::string_view phase, std::int64_t pane_pid,
               double started_at, const ActivityTokens& tokens, const crypto::KeyPair& identity, bool end);

}  // namespace rpc_engine::live_activity
