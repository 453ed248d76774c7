#pragma once
// The card server's two hooks to the phone. The push hook claims the ask's
// single push in the store and sends the card to the relay's push endpoint;
// the clear hook withdraws an answered card. Sends run on a small pool of
// their own, never on the caller's thread; progress goes to the
// persistence log.
//
// A push is reported as pushed only when the relay accepted it. A failed
// send gives the claim back and counts the attempt, so the next post or
// listing of the ask (or its upgrade) can push it again, at most three
// times in all.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_state/push_target.hpp"
#include "push_approval/http_client.hpp"
#include "rpc_engine/ask_store/server.hpp"

namespace rpc_engine::persist {

// Who the relay delivers cards to: the phone paired now (its routing key
// and the owner's relay user id its pair stored), or no one.
using PushTarget = app_state::PushTarget;

// The current pair's target (app_state::current_push_target).
PushTarget read_push_target();

struct CardHookOptions {
  std::function<PushTarget()> read_target = read_push_target;
  // How long the push hook waits for the relay's answer before reporting
  // "not pushed" (the send itself goes on and settles the claim).
  std::chrono::milliseconds wait_for_send{2'500};
  push_approval::HttpTimeouts timeouts{};
};

ask_store::server::PushHook card_push_hook(std::filesystem::path db_path, CardHookOptions options = {});
ask_store::server::ClearHook card_clear_hook(CardHookOptions options = {});

// Blocks until every push and clear handed over so far has been sent or
// has failed (each under its own time-outs), its last log line written.
void wait_for_card_sends();

}  // namespace rpc_engine::persist
