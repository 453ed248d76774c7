#pragma once
// The v1 pending-prompt view of one ask: a flat permission-prompt object
// with numbered options, tool, intent and risk word, plus the full ask
// envelope under "ask". Pure; safe on any thread.
#include "tivra_ask_store/record.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::ask_store::pending_prompt {

tivra_base::Json build_pending_prompt(const tivra_ask_store::AskRecord& record);

}  // namespace rpc_engine::ask_store::pending_prompt
