#pragma once
// The card records the pipeline hands to the card writer and to delivery,
// and the brief of what the user is doing, under the pipeline's names.
#include "tivra_approval_contract/card.hpp"
#include "tivra_vocab/context_brief.hpp"

namespace tivra_approval_pipeline {

using ContextBrief = tivra_vocab::ContextBrief;
using CardRole = tivra_approval_contract::OptionRole;
using CardOption = tivra_approval_contract::CardOption;
using InvestigationInputs = tivra_approval_contract::InvestigationInputs;
using CardContent = tivra_approval_contract::CardContent;
using PermissionCardInput = tivra_approval_contract::PermissionCardInput;

// "approve", "deny", "discuss", "custom".
inline std::string role_word(CardRole role) { return std::string(tivra_approval_contract::option_role_name(role)); }

}  // namespace tivra_approval_pipeline
