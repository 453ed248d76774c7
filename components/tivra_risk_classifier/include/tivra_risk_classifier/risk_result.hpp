#pragma once
// The risk of one tool call as the approval card shows it: what it does, how
// far it reaches, and plain-English card texts for a non-technical owner.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "tivra_base/json.hpp"

namespace tivra_risk_classifier {

struct RiskResult {
  std::string intent;               // one-line plain statement of the action
  std::string risk_class;           // "read-only", "write-local", "destructive", "external"
  std::string blast;                // "none", "single file", "single repo", "whole system", "external recipient"
  std::string target;               // what it applies to, at most 120 characters; may be empty
  std::string whats_at_stake;
  std::string why;                  // the first card sentence
  std::string safer_alternative;    // always empty as this unit builds it
  std::string if_denied;
  std::string if_approved;
  std::string reversibility_claim;  // "This can be undone.", "This can't be undone." or empty
  std::string reversibility_basis;  // "description" when the claim is set here, else empty
  tivra_base::Json extra = tivra_base::Json::object();

  // Those four fields set, every other text empty.
  static RiskResult bare(std::string intent, std::string_view risk_class, std::string_view blast, std::string target);
  static RiskResult bare(std::string_view intent, std::string_view risk_class, std::string_view blast,
                         std::string target) {
    return bare(std::string(intent), risk_class, blast, std::move(target));
  }
  static RiskResult bare(const char* intent, std::string_view risk_class, std::string_view blast, std::string target) {
    return bare(std::string(intent), risk_class, blast, std::move(target));
  }

  bool operator==(const RiskResult&) const = default;
};

// "none" 0, "single file" 1, "single repo" 2, "whole system" 3,
// "external recipient" 4; any other text 1 (exact, case-sensitive).
int blast_rank(std::string_view blast);

// Builds the card texts from the fixed table chosen by `kind` ("rm",
// "rm-system", "kill", "read", "docker", "printer", "install", "git-push",
// "push-delete", "force-push", "launchctl", "file-write", or "" for the
// default texts).
// `command` is used only by "file-write".
RiskResult result(std::string_view intent, std::string_view risk_class, std::string_view blast,
                  std::string_view target, std::string_view kind, std::string_view command);

struct StaticCardText {
  std::string_view why, whats_at_stake, if_denied, if_approved, reversibility_claim;
};
// The fixed texts of a kind; nothing for a kind without them.
std::optional<StaticCardText> static_card_text(std::string_view kind);

// Writes one line on standard error when `text` holds a banned jargon word
// (the card is never changed).
void warn_if_banned(std::string_view text, std::string_view field);
// The text if `text` holds a banned word: the first one found, else nothing.
std::optional<std::string_view> first_banned_word(std::string_view text);

// First character replaced by its full Unicode upper-case mapping.
std::string capitalize_first(std::string_view text);
// Full Unicode lower-casing of the whole text.
std::string to_lower(std::string_view text);

}  // namespace tivra_risk_classifier
