#include "tivra_approval_decision_card_writer/decision_card_writer.hpp"

#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/card_writer.hpp"
#include "tivra_card_prose/investigator.hpp"
#include "tivra_card_prose/loops.hpp"
#include "tivra_context_brief/context_brief.hpp"
#include "tivra_scrub/scrub.hpp"
#include "tivra_vocab/text_case.hpp"

namespace tivra_approval_decision_card_writer {
namespace {

namespace utf8 = tivra_base::utf8;
namespace prose = tivra_card_prose::prose;
using tivra_approval_contract::CardOption;
using tivra_approval_contract::OptionRole;

constexpr std::string_view kBlankQuestion = "A decision Claude needs from you";

}  // namespace

const std::vector<std::string_view> kYesWords = {"yes",     "approve", "allow",    "confirm",  "ok",   "okay",
                                                 "proceed", "accept",  "continue", "go ahead", "do it"};
const std::vector<std::string_view> kNoWords = {"no",   "deny", "decline", "cancel", "reject", "stop",
                                                "don't", "dont", "do not", "abort",  "never"};

bool matches_lead(std::string_view label, const std::vector<std::string_view>& words) {
  for (auto w : words) {
    if (label == w) return true;
    if (label.size() > w.size() && label.starts_with(w)) {
      char next = label[w.size()];
      if (next == ' ' || next == ',' || next == '.') return true;
    }
  }
  return false;
}

std::string derive_headline(std::string_view question) {
  std::string s(utf8::trim(tivra_scrub::scrub_prose(question)));
  while (!s.empty() && std::string_view("?.!:").find(s.back()) != std::string_view::npos) s.pop_back();
  s = std::string(utf8::trim(s));
  if (s.empty()) return std::string(kBlankQuestion);
  if (utf8::char_count(s) > 120) s = std::string(utf8::trim(utf8::take_chars(s, 120)));
  return prose::capitalize_first(s) + "?";
}

CardContent compose_card_content(const DecisionCardInput& input, const prose::CardProse& p) {
  CardContent c;
  c.headline = p.headline;
  c.work_context = p.work_context;
  c.why_gated = p.why_gated;
  c.the_other_side = std::string(kDecisionOtherSide);
  if (input.recommendation && !utf8::trim(*input.recommendation).empty())
    c.recommendation =
        tivra_card_prose::card_writer::enforce_menu_recommendation(tivra_scrub::scrub_prose(*input.recommendation));
  for (const auto& option : input.options) {
    std::string label(utf8::trim(option));
    if (label.empty()) continue;
    std::string lower = tivra_vocab::to_lower_full(label);
    OptionRole role = matches_lead(lower, kYesWords)  ? OptionRole::Approve
                      : matches_lead(lower, kNoWords) ? OptionRole::Deny
                                                      : OptionRole::Custom;
    c.options.push_back(CardOption{label, role});
  }
  c.options.push_back(CardOption{"Discuss this", OptionRole::Discuss});
  return c;
}

CardContent DecisionCardWriterService::investigate(DecisionCardInput input, std::string_view action_cwd) const {
  std::string q(utf8::trim(input.question));
  tivra_vocab::ContextBrief brief{input.user_goal, input.recent_why};
  if (!utf8::trim(input.extra_context).empty()) {
    std::string e(utf8::trim(tivra_context_brief::scrub_context(input.extra_context)));
    if (!e.empty()) {
      std::string why(utf8::trim(brief.recent_why));
      brief.recent_why = why.empty() ? e : e + " (earlier: " + why + ")";
    }
  }
  tivra_card_prose::investigator::InvestigatorInput inv;
  inv.resolved_action = q;
  inv.brief = brief;
  inv.question = q;
  inv.choices = input.options;
  inv.action_cwd = std::string(action_cwd);
  inv.is_menu = true;

  std::string h = derive_headline(input.question);
  prose::MenuProse menu = prose::menu_card_prose(h);
  prose::CardProse start{h, menu.work_context, menu.why_gated, menu.the_other_side};
  if (auto first = tivra_card_prose::investigator::investigate_card_prose(inv, "");
      first && prose::card_context_is_shippable(first->headline, first->work_context))
    start = *first;

  std::string action = q.empty() ? std::string(kBlankQuestion) : q;
  prose::CardProse shipped = prose::ensure_grandma_prose_with(start, action, input.options, std::nullopt, inv);
  return compose_card_content(input, shipped);
}

}  // namespace tivra_approval_decision_card_writer
