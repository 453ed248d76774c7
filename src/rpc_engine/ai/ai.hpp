#pragma once
// One-shot questions to an outside chat model (OpenAI, Gemini, Perplexity)
// with the user's own key: "ai.ask". Nothing is stored or logged; the key
// travels only in a request header and is scrubbed from every error text.
#include "rpc_engine/ai/provider_key.hpp"
#include "rpc_engine/router/router.hpp"

namespace rpc_engine::ai {

// The whole call, blocking (run it on the blocking pool): argument checks,
// the key, one request, the answer.
RpcResult ask_blocking(const Json& params, const KeyReader& read_key);

// "ai.ask" on the blocking pool.
RpcHandler ask_handler(KeyReader read_key = keychain_reader());

}  // namespace rpc_engine::ai
