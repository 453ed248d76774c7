#pragma once
// One approval card (or its withdrawal) for the relay's push endpoint, and
// the outcome of sending it.
#include <cstdint>
#include <optional>
#include <string>

#include "tivra_base/json.hpp"

namespace push_approval {

enum class PushVerdict { Approve, Changes, Block };

const char* verdict_word(PushVerdict v);

struct ApprovalCard {
  std::string user_id;
  std::string decision_id;
  std::string action;
  std::optional<std::string> owner_pubkey_b64;
  std::optional<std::string> context;
  std::optional<std::string> reviewer_summary;
  PushVerdict verdict = PushVerdict::Block;
};

struct ClearCard {
  std::string user_id;
  std::string decision_id;
  std::string action;
  std::optional<std::string> owner_pubkey_b64;
};

struct PushError {
  enum class Kind { NoToken, NoTarget, Http, RelayRejected };
  Kind kind = Kind::Http;
  std::string detail;          // Http: the transport error; RelayRejected: the body text
  std::uint16_t status = 0;    // RelayRejected

  static PushError no_token() { return {Kind::NoToken, {}, 0}; }
  static PushError no_target() { return {Kind::NoTarget, {}, 0}; }
  static PushError http(std::string text) { return {Kind::Http, std::move(text), 0}; }
  static PushError rejected(std::uint16_t status, std::string body) { return {Kind::RelayRejected, std::move(body), status}; }

  std::string message() const;
};

// The JSON object sent for a card (no "kind") or a withdrawal (verdict
// "APPROVE", "kind": "clear", never context or reviewer summary). Absent
// optional values are left out, not null.
tivra_base::Json push_body(const ApprovalCard& card);
tivra_base::Json clear_body(const ClearCard& card);

// Trimmed key, or nothing when absent or blank.
std::optional<std::string> trimmed_key(const std::optional<std::string>& key);

}  // namespace push_approval
