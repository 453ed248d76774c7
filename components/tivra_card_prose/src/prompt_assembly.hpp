#pragma once
// The parts the card writer's and the investigator's prompts share: the
// facts block's common lines and the frame around it.
#include <string>
#include <string_view>
#include <vector>

#include "tivra_vocab/context_brief.hpp"

namespace tivra_card_prose::prompt_assembly {

bool blank(std::string_view s);

// "<label>: a | b | c\n" with each choice clamped; nothing for no choices.
void append_choices(std::string& facts, std::string_view label, const std::vector<std::string>& choices);
// The context brief's compact form, clamped, on lines of its own.
void append_brief(std::string& facts, const tivra_vocab::ContextBrief& brief);

// Instructions, the facts in a CONTEXT data block closed by its end marker
// (`when_no_facts` when they are blank; on a rewrite the grader's rejection
// reason, scrubbed, as the block's last line), on a rewrite the line that
// asks for the fix, and the output format.
std::string assemble(std::string_view instructions, std::string facts, std::string_view when_no_facts,
                     std::string_view rejection_reason, std::string_view output_format);

}  // namespace tivra_card_prose::prompt_assembly
