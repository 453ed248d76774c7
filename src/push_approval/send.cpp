#include "push_approval/send.hpp"

#include <chrono>

#include "push_approval/endpoint.hpp"
#include "push_approval/token.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace push_approval {

namespace {

std::expected<void, PushError> post_body(const std::string& user_id, const std::optional<std::string>& key,
                                         const std::string& decision_id, const tivra_base::Json& body,
                                         const char* line_word, HttpTimeouts timeouts) {
  if (tivra_base::utf8::trim(user_id).empty() && !trimmed_key(key)) return std::unexpected(PushError::no_target());
  auto token = resolve_token();
  if (!token) return std::unexpected(PushError::no_token());
  auto started = std::chrono::steady_clock::now();
  auto result = post_json(push_endpoint_url(), *token, tivra_base::dump_compact(body), timeouts);
  if (!result) return std::unexpected(PushError::http(result.error()));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  tivra_base::logf("[push-approval] {} POST for decision={} took {}ms status={}", line_word, decision_id, ms,
                   result->status);
  if (result->status >= 200 && result->status <= 299) return {};
  return std::unexpected(PushError::rejected(result->status, tivra_base::utf8::lossy_decode(result->body)));
}

}  // namespace

std::expected<void, PushError> send_approval(const ApprovalCard& card, HttpTimeouts timeouts) {
  return post_body(card.user_id, card.owner_pubkey_b64, card.decision_id, push_body(card), "relay", timeouts);
}

std::expected<void, PushError> send_clear(const ClearCard& card, HttpTimeouts timeouts) {
  return post_body(card.user_id, card.owner_pubkey_b64, card.decision_id, clear_body(card), "CLEAR", timeouts);
}

}  // namespace push_approval
