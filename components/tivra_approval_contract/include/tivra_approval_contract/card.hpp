#pragma once
// The records the card writers take and give: what a card shows on the
// phone (CardContent with its options) and the inputs of the decision-card
// and permission-card writers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_approval_contract {

// The investigator inputs a card may carry (filled by the hook's default
// decision; both card writers leave them empty).
struct InvestigationInputs {
  std::string resolved_action;
  std::string stakes;
  std::string reviewer_findings;
  std::string user_goal;
  std::string recent_why;
  std::string action_cwd;
  std::vector<std::string> choices;
  std::optional<std::string> command;

  bool operator==(const InvestigationInputs&) const = default;
};

enum class OptionRole { Approve, Deny, Discuss, Custom };

// "approve", "deny", "discuss", "custom"
std::string_view option_role_name(OptionRole role);

struct CardOption {
  std::string label;
  OptionRole role = OptionRole::Custom;

  bool operator==(const CardOption&) const = default;
};

struct CardContent {
  std::string headline;
  std::string work_context;
  std::string why_gated;
  std::string the_other_side;
  std::string recommendation;  // advisory; may be empty
  std::vector<CardOption> options;
  std::optional<InvestigationInputs> investigation;

  bool operator==(const CardContent&) const = default;
};

// Card-field keys the card server reads a PermissionCardInput from.
inline constexpr std::string_view kInvestigatorResolvedActionKey = "investigator_resolved_action";
inline constexpr std::string_view kInvestigatorStakesKey = "investigator_stakes";
inline constexpr std::string_view kInvestigatorReviewerFindingsKey = "investigator_reviewer_findings";
inline constexpr std::string_view kInvestigatorUserGoalKey = "investigator_user_goal";
inline constexpr std::string_view kInvestigatorRecentWhyKey = "investigator_recent_why";

struct PermissionCardInput {
  std::string resolved_action;
  std::string stakes;  // including whether it can be undone
  std::string reviewer_findings;
  std::string user_goal;
  std::string recent_why;

  bool operator==(const PermissionCardInput&) const = default;
};

struct DecisionCardInput {
  std::string question;
  std::vector<std::string> options;
  std::string extra_context;  // merged into the recent why
  std::string user_goal;
  std::string recent_why;
  std::optional<std::string> recommendation;

  bool operator==(const DecisionCardInput&) const = default;
};

}  // namespace tivra_approval_contract
