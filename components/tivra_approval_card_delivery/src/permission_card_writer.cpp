// The permission card from the pre-judge's sentences. The prose rules
// (headline, work context, the careful or reassuring other side) follow the
// shared card-prose floors; this unit keeps a local copy of the few it
// needs until it links the shared card-prose unit.
#include "tivra_approval_card_delivery/permission_card_writer.hpp"

#include <array>
#include <cctype>
#include <string_view>

#include "tivra_base/utf8.hpp"

namespace tivra_approval_card_delivery {

namespace {

using tivra_approval_pipeline::CardContent;
using tivra_approval_pipeline::CardRole;
using tivra_approval_pipeline::PermissionCardInput;
using tivra_base::utf8::trim;

constexpr std::array<std::string_view, 3> kGenericHeadlines = {
    "Run a command on your Mac", "Run an action on your Mac", "Change a file on your Mac"};
constexpr std::array<std::string_view, 6> kIrreversible = {"cannot be undone", "can't be undone",
                                                            "cannot be recovered", "permanently", "irreversible",
                                                            "erase"};

bool contains_any(const std::string& text, auto const& phrases) {
  for (std::string_view p : phrases)
    if (text.find(p) != std::string::npos) return true;
  return false;
}

bool is_generic_headline(std::string_view h) {
  for (auto g : kGenericHeadlines)
    if (tivra_base::utf8::iequals_ascii(trim(h), g)) return true;
  return false;
}

bool is_raw_tool_name_title(std::string_view headline) {
  auto h = trim(headline);
  if (h.size() <= 3 || !h.starts_with("Use ")) return false;
  auto rest = trim(h.substr(4));
  return !rest.empty() && rest.find(' ') == std::string_view::npos;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  auto cps = tivra_base::utf8::to_code_points(text);
  if (cps[0] < 0x80) cps[0] = static_cast<char32_t>(std::toupper(static_cast<int>(cps[0])));
  return tivra_base::utf8::from_code_points(cps);
}

std::string decap_first(std::string_view text) {
  if (text.empty()) return {};
  auto cps = tivra_base::utf8::to_code_points(text);
  if (cps[0] < 0x80) cps[0] = static_cast<char32_t>(std::tolower(static_cast<int>(cps[0])));
  return tivra_base::utf8::from_code_points(cps);
}

std::string phrase_of(std::string_view headline) {
  while (!headline.empty() && headline.back() == '.') headline.remove_suffix(1);
  return decap_first(headline);
}

struct Prose {
  std::string headline, work_context, why_gated, the_other_side;
};

// The honest fallback when no written card is available: the action as the
// headline, the detail as the work context when it is plain text.
Prose fallback_prose(std::string_view action, std::string_view detail) {
  constexpr std::string_view kShaped = "Carry out the next step in this task";
  auto a = trim(action);
  std::string headline =
      (a.empty() || is_raw_tool_name_title(a) || is_generic_headline(a)) ? std::string(kShaped) : capitalize_first(a);
  const std::string phrase = phrase_of(headline);
  std::string s(trim(detail));
  Prose prose;
  if (!s.empty() && s.find("://") == std::string::npos && s.find_first_of("$`|") == std::string::npos) {
    std::string sentence = s;
    if (!(s.ends_with(".") || s.ends_with("!") || s.ends_with("?"))) sentence += ".";
    prose.work_context = "Claude wants to " + phrase + ". " + sentence +
                         " Nothing runs and nothing on your Mac changes until you decide \u2014 tap Discuss if "
                         "you'd like me to walk through it first.";
  } else {
    prose.work_context = "Claude wants to " + phrase +
                         ". I don't have the finer detail on exactly what this will change, so before anything runs "
                         "you can tap Discuss to see the precise step. Nothing on your Mac changes until you decide.";
  }
  prose.headline = headline;
  prose.why_gated =
      "Nothing runs and nothing on your Mac changes until you decide \u2014 Claude paused here for your yes or no "
      "first.";
  const std::string lower = tivra_base::utf8::ascii_lower(detail);
  static constexpr std::array<std::string_view, 6> kReversible = {
      "can be undone", "reversible", "only adds", "reverting the merge", "nothing on the server would be lost",
      "existing server work is kept"};
  if (!contains_any(lower, kIrreversible) && contains_any(lower, kReversible))
    prose.the_other_side =
        "This looks like a normal step and can be undone if it turns out wrong, so if it matches what you asked "
        "Claude to do it is usually safe to approve. If anything feels off, tap Discuss and I'll explain it before "
        "you decide.";
  else
    prose.the_other_side =
        "If this clearly matches what you asked Claude to do, you can approve it; if you are unsure, tap Discuss and "
        "I'll walk through exactly what it does before anything happens.";
  return prose;
}

}  // namespace

CardContent HookPermissionCardWriter::write(PermissionCardInput input) const {
  const std::string action(trim(input.resolved_action));
  const std::string stakes(trim(input.stakes));
  const Prose prose = fallback_prose(action, stakes);

  CardContent card;
  card.headline = std::string(trim(prose.headline));
  card.work_context = std::string(trim(prose.work_context));
  card.why_gated = std::string(trim(prose.why_gated));
  if (card.why_gated.empty())
    card.why_gated = "Claude paused here for your yes or no before doing this. Nothing runs and nothing on your Mac "
                     "changes until you decide.";
  card.the_other_side = std::string(trim(prose.the_other_side));
  if (card.the_other_side.empty())
    card.the_other_side = "If this is part of the task you set Claude, approving lets it carry on; declining stops "
                          "just this one step.";
  const std::string lower_stakes = tivra_base::utf8::ascii_lower(input.stakes);
  const bool undoable = !contains_any(lower_stakes, kIrreversible) &&
                        (lower_stakes.find("can be undone") != std::string::npos ||
                         lower_stakes.find("undone") != std::string::npos ||
                         lower_stakes.find("reversible") != std::string::npos);
  card.recommendation =
      undoable ? "This was flagged for a closer look before it runs, but it can be undone if it turns out wrong. If "
                 "it matches what you asked Claude to do, it is normally safe to say yes; if anything feels off, tap "
                 "Discuss and I will walk you through it first."
               : "This was flagged for a closer look before it runs, so it is worth a moment's thought. If it clearly "
                 "matches what you asked Claude to do, you can say yes; if you are unsure, tap Discuss and I will "
                 "explain exactly what it does before anything happens.";
  card.options = {{"Yes, go ahead", CardRole::Approve},
                  {"No, don't do this", CardRole::Deny},
                  {"Discuss this", CardRole::Discuss}};
  return card;
}

}  // namespace tivra_approval_card_delivery
