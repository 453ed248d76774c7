#include "tivra_vocab/context_brief.hpp"

#include "tivra_base/utf8.hpp"

namespace tivra_vocab {

namespace {
constexpr std::size_t kCompactMaxChars = 1500;
}

std::string ContextBrief::to_compact_string() const {
  namespace utf8 = tivra_base::utf8;
  auto goal = utf8::trim(user_goal);
  auto why = utf8::trim(recent_why);
  if (goal.empty() && why.empty()) return {};
  std::string out;
  if (!goal.empty()) {
    out += "What the user is trying to do: ";
    out += goal;
    out += '\n';
  }
  if (!why.empty()) {
    out += "Why Claude reached for this step: ";
    out += why;
    out += '\n';
  }
  if (utf8::char_count(out) > kCompactMaxChars) out = std::string(utf8::take_chars(out, kCompactMaxChars));
  return std::string(utf8::trim(out));
}

}  // namespace tivra_vocab
