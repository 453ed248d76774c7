#pragma once
// The fixed texts of the grader prompt, byte for byte.
#include <string_view>

namespace tivra_card_grader::prompts {

extern const std::string_view kGraderInstructions;
extern const std::string_view kGraderOutputFormat;

}  // namespace tivra_card_grader::prompts
