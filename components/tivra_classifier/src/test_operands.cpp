#include "test_operands.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "command_words.hpp"

namespace tivra_classifier::classifier::words {

namespace {

bool is_number_comparison(std::string_view word) {
  static constexpr std::array<std::string_view, 6> operators{"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
  return std::find(operators.begin(), operators.end(), word) != operators.end();
}

bool is_plain_variable_name(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t c = 0; c < text.size(); ++c) {
    if (!is_variable_name_char(text[c], c == 0)) return false;
  }
  return true;
}

}  // namespace

bool is_arithmetic_literal(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '_' || c == '#';
  });
}

bool test_evaluates_more_than_numbers(const SimpleCommand& command,
                                      const std::function<bool(std::string_view)>& holds_a_number) {
  const auto& w = command.words;
  std::size_t at = 0;
  while (at < w.size() && leads_a_command(w[at].text)) ++at;
  // "[[" is a reserved word; "[" and "test" are builtins, which "command"
  // and "builtin" run as they are, after any assignments for them.
  if (at < w.size() && w[at].text != "[[") {
    while (at < w.size() && (is_assignment(w[at].text) || w[at].text == "command" || w[at].text == "builtin")) ++at;
  }
  if (at >= w.size()) return false;
  const std::string_view program = w[at].text;
  const bool double_brackets = program == "[[";
  std::size_t end = w.size();
  if (double_brackets || program == "[") {
    if (w.back().text == (double_brackets ? "]]" : "]")) --end;
  } else if (program != "test") {
    return false;
  }
  auto name_or_number = [&](std::size_t k, bool valued) {
    if (k <= at || k >= end || w[k].expands) return false;
    const std::string_view text = w[k].text;
    if (is_arithmetic_literal(text)) return true;
    return is_plain_variable_name(text) && (!valued || holds_a_number(text));
  };
  for (std::size_t k = at + 1; k < end; ++k) {
    const std::string_view word = w[k].text;
    // "-v" last is a word of its own ("[ x = -v ]"): it looks nothing up.
    if (word == "-v" && k + 1 < end && !name_or_number(k + 1, false)) return true;
    if (double_brackets && is_number_comparison(word) &&
        (!name_or_number(k - 1, true) || !name_or_number(k + 1, true)))
      return true;
  }
  return false;
}

}  // namespace tivra_classifier::classifier::words
