#include "tivra_approval_pipeline/card_records.hpp"
#include "tivra_approval_pipeline/contract.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_approval_pipeline {

namespace records {

std::string ContextBrief::to_compact_string() const {
  using tivra_base::utf8::trim;
  const auto goal = trim(user_goal);
  const auto why = trim(recent_why);
  if (goal.empty() && why.empty()) return {};
  std::string out;
  if (!goal.empty()) out += "What the user is trying to do: " + std::string(goal) + "\n";
  if (!why.empty()) out += "Why Claude reached for this step: " + std::string(why) + "\n";
  out = std::string(tivra_base::utf8::take_chars(out, 1500));
  return std::string(trim(out));
}

}  // namespace records

const char* role_word(CardRole role) {
  switch (role) {
    case CardRole::Approve: return "approve";
    case CardRole::Deny: return "deny";
    case CardRole::Discuss: return "discuss";
    case CardRole::Custom: return "custom";
  }
  return "custom";
}

const char* leg_name(Leg leg) {
  switch (leg) {
    case Leg::Claude: return "claude";
    case Leg::Gemini: return "gemini";
    case Leg::Gpt: return "gpt";
  }
  return "claude";
}

}  // namespace tivra_approval_pipeline
