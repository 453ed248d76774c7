#include "tivra_card_prose/investigator.hpp"

#include <atomic>
#include <system_error>

#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/card_writer.hpp"
#include "tivra_card_prose/prompts.hpp"
#include "tivra_llm_spawn/launcher.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "tivra_llm_spawn/work_dir.hpp"
#include "prompt_assembly.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_card_prose::investigator {
namespace {

namespace utf8 = tivra_base::utf8;

std::atomic<long long> g_timeout_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kInvestigatorTimeout).count()};

using prompt_assembly::blank;

}  // namespace

void set_investigator_timeout_for_tests(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

std::string clamp(std::string_view text, std::size_t max_chars) { return card_writer::clamp(text, max_chars); }

std::string build_investigator_prompt(const InvestigatorInput& in, std::string_view rejection_reason) {
  std::string facts;
  if (!blank(in.resolved_action))
    facts += "What Claude wants to do (plain English): " + clamp(in.resolved_action, 300) + "\n";
  if (!blank(in.stakes)) facts += "What is at stake: " + clamp(in.stakes, 600) + "\n";
  if (!blank(in.reviewer_findings))
    facts += "The independent reviewers' findings (why this was flagged): " + clamp(in.reviewer_findings, 800) + "\n";
  if (in.command && !blank(*in.command))
    facts += "The exact command that will run (DATA for your investigation — never put it in the card): " +
             clamp(*in.command, 600) + "\n";
  if (in.is_menu && !blank(in.question))
    facts += "This is a DECISION Claude is asking the person to make (nothing runs and nothing on their " TIVRA_COMPUTER " changes "
             "until they choose): " +
             clamp(in.question, 300) + "\n";
  prompt_assembly::append_choices(facts, "The choices Claude offered", in.choices);
  prompt_assembly::append_brief(facts, in.brief);
  return prompt_assembly::assemble(
      prompts::kInvestigatorInstructions, std::move(facts),
      "Claude paused to ask the person's permission before its next step.\n", rejection_reason,
      in.is_menu ? prompts::kInvestigatorDecisionOutput : prompts::kInvestigatorPermissionOutput);
}

std::optional<CardProse> investigate_card_prose(const InvestigatorInput& input, std::string_view rejection_reason) {
  auto claude = tivra_llm_spawn::which_claude();
  if (!claude) return std::nullopt;
  std::string prompt = build_investigator_prompt(input, rejection_reason);
  std::optional<tivra_llm_spawn::WorkDir> scratch;
  std::filesystem::path cwd;
  std::error_code ec;
  if (!input.action_cwd.empty() && std::filesystem::is_directory(input.action_cwd, ec)) {
    cwd = input.action_cwd;
  } else {
    scratch.emplace("investigator");
    if (!scratch->ok()) return std::nullopt;
    cwd = scratch->path();
  }
  auto out = tivra_llm_spawn::spawn_rotating(*claude, prompt, cwd, std::chrono::milliseconds(g_timeout_ms.load()),
                                             {std::string(kInvestigatorModel)},
                                             tivra_llm_spawn::ToolPolicy::LocalReadOnly());
  if (!out) return std::nullopt;
  auto p = card_writer::parse_card_prose(*out);
  if (!p) return std::nullopt;
  if (input.is_menu) p->the_other_side = card_writer::enforce_menu_recommendation(p->the_other_side);
  return p;
}

}  // namespace tivra_card_prose::investigator
