#pragma once
// The phone-facing JSON form of one stored ask ("ask-v1"), the option-role
// vocabulary and the v1 prompt id. Pure functions; safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"

namespace tivra_ask_store::envelope {

using tivra_base::Json;

inline constexpr std::string_view kSchemaVersion = "ask-v1";

struct AskWindow {
  std::string tmux_session;
  std::string window_id;
  std::int64_t window_index = 0;
};

struct AskAction {
  std::string tool;
  std::optional<std::string> command_preview;
  std::optional<std::string> description;
  std::string tier;
  std::string risk_class;
};

struct AskReversibility {
  std::string claim;
  std::string basis;
};

struct AskContext {
  std::string headline;
  std::optional<std::string> work_context;
  std::optional<std::string> why_gated;
  std::optional<std::string> if_approved;
  std::optional<std::string> if_denied;
  std::optional<AskReversibility> reversibility;
  std::optional<std::string> the_other_side;  // key left out when absent
};

struct AskReviewerVerdict {
  std::string name;
  std::string verdict;
  std::string summary;
};

struct AskOption {
  std::int64_t number = 0;
  std::string label;
  std::string role;
  bool synthetic = false;
};

struct AskAnswered {
  std::optional<std::int64_t> option;
  std::optional<std::string> by;
  std::optional<std::string> ts;
};

struct AskEnvelope {
  std::string schema_version{kSchemaVersion};
  std::string ask_id;
  std::string source;
  AskWindow window;
  std::string created_ts;
  AskAction action;
  AskContext context;
  std::vector<AskReviewerVerdict> reviewers;
  std::vector<AskOption> options;
  std::string state;
  std::optional<AskAnswered> answered;
  bool blocking = false;
  std::optional<bool> resolved;            // written only with resolved_ts
  std::optional<std::string> resolved_ts;  // written only when non-blank

  // Keys in the fixed order; 12 keys, or 14 with a resolution time.
  Json to_json() const;
};

// Builds the envelope of a stored ask from its columns (see AskRecord::to_envelope).
AskEnvelope envelope_from_record(const Json& fields, std::string_view source, std::string_view ask_id,
                                 std::string_view tmux_session, std::string_view tmux_window_id,
                                 std::int64_t window_index, std::string_view created_ts, std::string_view state,
                                 std::optional<std::int64_t> answered_option,
                                 const std::optional<std::string>& answered_by,
                                 const std::optional<std::string>& answered_ts, bool blocking,
                                 const std::optional<std::string>& resolved_ts);

struct EnvelopeParts {
  std::string ask_id;
  std::string source;
  AskWindow window;
  std::string created_ts;
  std::string tool;
  std::optional<std::string> command_preview;
  std::optional<std::string> description;
  std::string tier;
  std::string risk_class;
  std::string headline;
  std::optional<std::string> work_context;
  std::optional<std::string> why_gated;
  std::optional<std::string> if_approved;
  std::optional<std::string> if_denied;
  std::optional<std::string> reversibility_claim;
  std::optional<std::string> reversibility_basis;
  std::optional<std::string> the_other_side;
  std::vector<Json> reviewer_items;
  std::vector<Json> option_items;
  std::string state;
  std::optional<AskAnswered> answered;
  bool blocking = false;
  std::optional<std::string> resolved_ts;
};

// Drops blank optional texts, keeps well-formed reviewers and options.
AskEnvelope build_envelope(EnvelopeParts parts);

// Option items (JSON values) to options; items without an integer number or
// a non-empty string label are skipped.
std::vector<AskOption> build_options(const std::vector<Json>& items);

// "approve", "approve_always", "deny" or "custom" for an option label.
// A label that begins with a refusal ("No, always ask") is "deny" whatever
// else it says: a refusal must never be stored as standing consent.
std::string classify_option_role(std::string_view label);

// The positive integer by which the phone names a blocking ask.
std::int64_t v1_prompt_id_for_window(std::string_view key);

// Empty after removing surrounding Unicode white space.
bool is_blank(std::string_view text);

}  // namespace tivra_ask_store::envelope

namespace tivra_ask_store::sha1 {
// 40 lower-case hex digits of the SHA-1 digest. Used only for prompt ids.
std::string sha1_hex(std::string_view bytes);
}  // namespace tivra_ask_store::sha1
