#pragma once
// Turns a decision (menu) question the agent asks into the finished card:
// investigated, graded prose, or the floor prose when the agent's program
// does not deliver. Never fails.
#include <string>
#include <string_view>
#include <vector>

#include "tivra_approval_contract/card.hpp"
#include "tivra_card_prose/prose.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_approval_decision_card_writer {

using tivra_approval_contract::CardContent;
using tivra_approval_contract::DecisionCardInput;

class DecisionCardWriterService {
 public:
  // Blocks for the investigator and grader runs (minutes at worst).
  CardContent investigate(DecisionCardInput input, std::string_view action_cwd) const;
};

// Scrubbed question without trailing "?.!:", at most 120 characters,
// capitalised, plus "?"; "A decision Claude needs from you" when blank.
std::string derive_headline(std::string_view question);
CardContent compose_card_content(const DecisionCardInput& input, const tivra_card_prose::prose::CardProse& prose);
// The label equals a lead word or starts with it followed by " ", "," or ".".
bool matches_lead(std::string_view lower_label, const std::vector<std::string_view>& words);

extern const std::vector<std::string_view> kYesWords;
extern const std::vector<std::string_view> kNoWords;

inline constexpr std::string_view kDecisionOtherSide =
    "This is a safe checkpoint, not a risky action. Nothing runs and nothing on your " TIVRA_COMPUTER " changes until you choose, "
    "so you can pick whichever option best fits what you wanted.";

}  // namespace tivra_approval_decision_card_writer
