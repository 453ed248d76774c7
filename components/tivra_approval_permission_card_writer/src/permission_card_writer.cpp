#include "tivra_approval_permission_card_writer/permission_card_writer.hpp"

#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/investigator.hpp"
#include "tivra_card_prose/loops.hpp"
#include "tivra_vocab/text_case.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_approval_permission_card_writer {
namespace {

namespace utf8 = tivra_base::utf8;
namespace prose = tivra_card_prose::prose;
using tivra_approval_contract::CardOption;
using tivra_approval_contract::OptionRole;

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

}  // namespace

std::vector<std::string> permission_option_labels() { return {"Yes, go ahead", "No, don't", "Discuss this"}; }

CardContent prose_to_card_content(const prose::CardProse& p, const PermissionCardInput& input) {
  CardContent c;
  c.headline = trimmed(p.headline);
  c.work_context = trimmed(p.work_context);
  c.why_gated = trimmed(p.why_gated);
  if (c.why_gated.empty())
    c.why_gated =
        "Claude paused here for your yes or no before doing this. Nothing runs and nothing on your " TIVRA_COMPUTER " changes until "
        "you decide.";
  c.the_other_side = trimmed(p.the_other_side);
  if (c.the_other_side.empty())
    c.the_other_side =
        "If this is part of the task you set Claude, approving lets it carry on; declining stops just this one step.";
  std::string stakes = tivra_vocab::to_lower_full(input.stakes);
  bool undoable = stakes.find("can be undone") != std::string::npos || stakes.find("undone") != std::string::npos ||
                  stakes.find("reversible") != std::string::npos;
  if (!prose::mentions_irreversible(stakes) && undoable)
    c.recommendation =
        "This was flagged for a closer look before it runs, but it can be undone if it turns out wrong. If it matches "
        "what you asked Claude to do, it is normally safe to say yes; if anything feels off, tap Discuss and I will "
        "walk you through it first.";
  else
    c.recommendation =
        "This was flagged for a closer look before it runs, so it is worth a moment's thought. If it clearly matches "
        "what you asked Claude to do, you can say yes; if you are unsure, tap Discuss and I will explain exactly what "
        "it does before anything happens.";
  c.options = {CardOption{"Yes, go ahead", OptionRole::Approve}, CardOption{"No, don't do this", OptionRole::Deny},
               CardOption{"Discuss this", OptionRole::Discuss}};
  return c;
}

CardContent PermissionCardWriterService::investigate(PermissionCardInput input, std::string_view action_cwd,
                                                     std::optional<std::string> command) const {
  tivra_card_prose::investigator::InvestigatorInput inv;
  inv.resolved_action = trimmed(input.resolved_action);
  inv.stakes = trimmed(input.stakes);
  inv.reviewer_findings = trimmed(input.reviewer_findings);
  inv.brief = tivra_vocab::ContextBrief{input.user_goal, input.recent_why};
  inv.action_cwd = std::string(action_cwd);
  inv.command = std::move(command);
  inv.is_menu = false;
  prose::CardProse shipped = prose::ensure_grandma_prose_dynamic_with(
      inv.resolved_action, "", inv.stakes, permission_option_labels(), std::nullopt, inv);
  return prose_to_card_content(shipped, input);
}

}  // namespace tivra_approval_permission_card_writer
