// The choice card's fixed prose, the same texts the shared card-prose floors
// give a decision question.
#include "tivra_hook/menu_prose.hpp"

#include "tivra_base/utf8.hpp"

namespace tivra_ride1_hook {

namespace {

bool is_raw_tool_name_title(std::string_view headline) {
  auto h = tivra_base::utf8::trim(headline);
  if (h.size() <= 3 || !h.starts_with("Use ")) return false;
  auto rest = tivra_base::utf8::trim(h.substr(4));
  return !rest.empty() && rest.find(' ') == std::string_view::npos;
}

}  // namespace

MenuProse menu_card_prose(std::string_view question) {
  std::string_view q = tivra_base::utf8::trim(question);
  while (!q.empty() && (q.back() == '?' || q.back() == '.')) q.remove_suffix(1);
  MenuProse prose;
  if (tivra_base::utf8::trim(question).empty() || is_raw_tool_name_title(question))
    prose.work_context = "Claude needs you to choose how it should carry on with the current task. The options below "
                         "are exactly what it offered.";
  else
    prose.work_context = "Claude has reached a point in its work where it needs your decision: \u201c" +
                         std::string(q) + "\u201d The choices below are exactly what it offered; each says what it does.";
  prose.why_gated = "Claude paused here because this is a decision only you can make \u2014 nothing runs and nothing "
                    "on your Mac changes until you pick one of the choices below.";
  prose.the_other_side = "This is a safe checkpoint, not a risky action \u2014 picking simply tells Claude how to carry "
                         "on, and you can pick whichever fits what you wanted.";
  return prose;
}

}  // namespace tivra_ride1_hook
