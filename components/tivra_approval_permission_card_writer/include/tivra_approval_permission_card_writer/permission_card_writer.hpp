#pragma once
// Turns an action the safety reviewers flagged into the finished card:
// investigated, graded prose, or the honest fallback. Never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_approval_contract/card.hpp"
#include "tivra_card_prose/prose.hpp"

namespace tivra_approval_permission_card_writer {

using tivra_approval_contract::CardContent;
using tivra_approval_contract::PermissionCardInput;

class PermissionCardWriterService {
 public:
  // Blocks for the investigator and grader runs (minutes at worst).
  CardContent investigate(PermissionCardInput input, std::string_view action_cwd,
                          std::optional<std::string> command) const;
};

// The labels written to the card-prose logs for permission cards.
std::vector<std::string> permission_option_labels();
// The permission card's content from its prose (also used with the
// fixed fallback prose by the hook program).
CardContent prose_to_card_content(const tivra_card_prose::prose::CardProse& prose, const PermissionCardInput& input);

}  // namespace tivra_approval_permission_card_writer
