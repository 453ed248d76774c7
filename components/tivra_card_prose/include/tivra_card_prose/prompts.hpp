#pragma once
// The fixed texts of the writer and investigator prompts, byte for byte.
#include <string_view>

namespace tivra_card_prose::prompts {

extern const std::string_view kWriterInstructions;
extern const std::string_view kWriterPermissionOutput;
extern const std::string_view kWriterNeutralDecisionOutput;
extern const std::string_view kWriterAdvisoryDecisionOutput;
extern const std::string_view kInvestigatorInstructions;
extern const std::string_view kInvestigatorPermissionOutput;
extern const std::string_view kInvestigatorDecisionOutput;

}  // namespace tivra_card_prose::prompts
