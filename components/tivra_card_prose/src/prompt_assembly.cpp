#include "prompt_assembly.hpp"

#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/card_writer.hpp"
#include "tivra_llm_spawn/data_block.hpp"

namespace tivra_card_prose::prompt_assembly {

using card_writer::clamp;

namespace {
constexpr std::string_view kRejectionLine = "Why the reviewer rejected the previous draft: ";
}  // namespace

bool blank(std::string_view s) { return tivra_base::utf8::trim(s).empty(); }

void append_choices(std::string& facts, std::string_view label, const std::vector<std::string>& choices) {
  if (choices.empty()) return;
  facts += label;
  facts += ": ";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i) facts += " | ";
    facts += clamp(choices[i], 80);
  }
  facts += "\n";
}

void append_brief(std::string& facts, const tivra_vocab::ContextBrief& brief) {
  std::string text = brief.to_compact_string();
  if (blank(text)) return;
  facts += clamp(text, 1500);
  if (!facts.ends_with('\n')) facts += '\n';
}

std::string assemble(std::string_view instructions, std::string facts, std::string_view when_no_facts,
                     std::string_view rejection_reason, std::string_view output_format) {
  if (blank(facts)) facts = std::string(when_no_facts);
  // The grader's reason is a model's answer to text from outside: it goes
  // in the closed block with the rest of that text, never beside the
  // instructions.
  const bool rewrite = !blank(rejection_reason);
  if (rewrite) {
    if (!facts.ends_with('\n')) facts += '\n';
    facts += std::string(kRejectionLine) + clamp(rejection_reason, 300) + "\n";
  }
  std::string p(instructions);
  p += "\n\n";
  // Everything from outside (the action, the question Claude asked, the
  // brief, the grader's reason) reaches the model less its secrets.
  p += tivra_llm_spawn::data_block("CONTEXT", tivra_base::scrub_secrets(facts));
  if (rewrite) {
    p += "\nA previous draft was rejected by the reviewer for the reason on the CONTEXT's line \"";
    p += kRejectionLine.substr(0, kRejectionLine.size() - 2);
    p += "\" \u2014 FIX EXACTLY THIS.\n";
  }
  p += '\n';
  p += output_format;
  p += '\n';
  return p;
}

}  // namespace tivra_card_prose::prompt_assembly
