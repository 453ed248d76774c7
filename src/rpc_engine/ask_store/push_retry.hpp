#pragma once
// Pushes that failed get another chance. The push hook gives its claim back
// after a failed send and counts the attempt; a pending card with no push
// and fewer than kMaxPushAttempts attempts is pushed again by the next post
// of the same ask or the next listing of pending asks.
#include <cstdint>

#include "rpc_engine/ask_store/server.hpp"

namespace rpc_engine::ask_store::push_retry {

inline constexpr std::int64_t kMaxPushAttempts = 3;

// Pending, never pushed (or its claim given back), under the attempt bound,
// and not marked "no_push".
bool push_is_due(const server::AskRecord& record);

// Calls the hook for the record on a background thread; never waits.
void push_in_background(const server::PushHook& hook, server::AskRecord record);

}  // namespace rpc_engine::ask_store::push_retry
