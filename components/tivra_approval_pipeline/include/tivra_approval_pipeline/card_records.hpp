#pragma once
// The card records the pipeline hands to the card writer and to delivery,
// and the brief of what the user is doing. The pipeline code names them
// only through these aliases, so the shared card-record unit can take their
// place without touching the steps.
#include <optional>
#include <string>
#include <vector>

namespace tivra_approval_pipeline {

namespace records {

struct ContextBrief {
  std::string user_goal;
  std::string recent_why;
  // At most two lines: the goal and the why, each only when not blank.
  std::string to_compact_string() const;
};

enum class CardRole { Approve, Deny, Discuss, Custom };

struct CardOption {
  std::string label;
  CardRole role = CardRole::Custom;
};

struct InvestigationInputs {
  std::string resolved_action;
  std::string stakes;
  std::string reviewer_findings;
  std::string user_goal;
  std::string recent_why;
  std::string action_cwd;
  std::vector<std::string> choices;
  std::optional<std::string> command;
};

struct CardContent {
  std::string headline;
  std::string work_context;
  std::string why_gated;
  std::string the_other_side;
  std::string recommendation;
  std::vector<CardOption> options;
  std::optional<InvestigationInputs> investigation;
};

struct PermissionCardInput {
  std::string resolved_action;
  std::string stakes;
  std::string reviewer_findings;
  std::string user_goal;
  std::string recent_why;
};

}  // namespace records

using ContextBrief = records::ContextBrief;
using CardRole = records::CardRole;
using CardOption = records::CardOption;
using InvestigationInputs = records::InvestigationInputs;
using CardContent = records::CardContent;
using PermissionCardInput = records::PermissionCardInput;

// "approve", "deny", "discuss", "custom".
const char* role_word(CardRole role);

}  // namespace tivra_approval_pipeline
