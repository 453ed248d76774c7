#include "push_approval/card.hpp"

#include <fmt/format.h>

#include "tivra_base/utf8.hpp"

namespace push_approval {

const char* verdict_word(PushVerdict v) {
  switch (v) {
    case PushVerdict::Approve: return "APPROVE";
    case PushVerdict::Changes: return "CHANGES";
    case PushVerdict::Block: return "BLOCK";
  }
  return "BLOCK";
}

std::string PushError::message() const {
  switch (kind) {
    case Kind::NoToken:
      return "no push token configured (set TIVRA_PUSH_APPROVAL_TOKEN or TIVRA_ADMIN_TOKEN, or write the app-support "
             "push-approval-token file)";
    case Kind::NoTarget: return "no push target: both user_id and owner_pubkey_b64 are empty";
    case Kind::Http: return fmt::format("http: {}", detail);
    case Kind::RelayRejected: return fmt::format("relay status {}: {}", status, detail);
  }
  return detail;
}

std::optional<std::string> trimmed_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  auto t = tivra_base::utf8::trim(*key);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

tivra_base::Json push_body(const ApprovalCard& card) {
  tivra_base::Json body = tivra_base::Json::object();
  body["user_id"] = std::string(tivra_base::utf8::trim(card.user_id));
  if (auto key = trimmed_key(card.owner_pubkey_b64)) body["owner_pubkey_b64"] = *key;
  body["decision_id"] = card.decision_id;
  body["verdict"] = verdict_word(card.verdict);
  body["action"] = card.action;
  if (card.context) body["context"] = *card.context;
  if (card.reviewer_summary) body["reviewer_summary"] = *card.reviewer_summary;
  return body;
}

tivra_base::Json clear_body(const ClearCard& card) {
  tivra_base::Json body = tivra_base::Json::object();
  body["user_id"] = std::string(tivra_base::utf8::trim(card.user_id));
  if (auto key = trimmed_key(card.owner_pubkey_b64)) body["owner_pubkey_b64"] = *key;
  body["decision_id"] = card.decision_id;
  body["verdict"] = verdict_word(PushVerdict::Approve);
  body["action"] = card.action;
  body["kind"] = "clear";
  return body;
}

}  // namespace push_approval
