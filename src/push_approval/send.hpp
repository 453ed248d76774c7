#pragma once
// Sending one card, or its withdrawal, to the relay's push endpoint. Each
// call makes one POST and blocks until the relay answers or the client's
// time-outs pass; callers run it off their request threads. No retry here.
#include <expected>

#include "push_approval/card.hpp"
#include "push_approval/http_client.hpp"

namespace push_approval {

std::expected<void, PushError> send_approval(const ApprovalCard& card, HttpTimeouts timeouts = {});
std::expected<void, PushError> send_clear(const ClearCard& card, HttpTimeouts timeouts = {});

}  // namespace push_approval
