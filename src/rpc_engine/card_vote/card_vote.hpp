#pragma once
// The phone's thumbs up or down on an approval card's prose, recorded as
// one line of the card-prose feedback dataset. A down vote marks the card
// as a regression candidate.
#include <expected>

#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine {

// Checks the parameters ("decision_id", "vote" up/down in any ASCII case,
// "share" boolean; optional "action" and "context"), appends the record
// and answers {"ok": true, "recorded": <line written>, "regression_candidate"}.
// Blocking (a file append).
std::expected<tivra_base::Json, RpcError> card_vote(const tivra_base::Json& params);

}  // namespace rpc_engine
