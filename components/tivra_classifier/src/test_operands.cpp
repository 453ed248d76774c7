#include "test_operands.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "command_words.hpp"
#include "tivra_base/env.hpp"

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

namespace {

// A parameter that is always a number: the last status, the count of the
// positional parameters, the shell's process and the last one it started
// in the background (or nothing before one).
bool is_number_parameter(std::string_view text) {
  for (std::string_view p : {"$?", "$#", "$$", "$!", "${?}", "${#}", "${$}", "${!}"})
    if (text == p) return true;
  return false;
}

// The name a word only expands: "$NAME" or "${NAME}".
std::optional<std::string_view> expanded_name(std::string_view text) {
  if (text.starts_with("${") && text.ends_with('}')) text = text.substr(2, text.size() - 3);
  else if (text.starts_with('$')) text.remove_prefix(1);
  else return std::nullopt;
  if (!is_plain_variable_name(text)) return std::nullopt;
  return text;
}

// An operand bash evaluates that can only be a number: as written, a
// parameter that is always one, or a variable (named or expanded) holding
// one or nothing; with `known`, a named one too only where its value is
// known.
bool is_number_operand(const ShellWord& word, const HoldsANumber& holds_a_number, bool known = false) {
  const std::string_view text = word.text;
  if (!word.expands) return is_arithmetic_literal(text) || (is_plain_variable_name(text) && holds_a_number(text, known));
  if (is_number_parameter(text)) return true;
  const auto name = expanded_name(text);
  return name && holds_a_number(*name, true);
}

// Where the test's words are: the program word ("[[", "[" or "test"),
// and the end of its operands; nothing for any other command.
struct TestWords {
  std::size_t at = 0;
  std::size_t end = 0;
  bool double_brackets = false;
};

std::optional<TestWords> test_words(const SimpleCommand& command) {
  const auto& w = command.words;
  std::size_t at = 0;
  while (at < w.size() && leads_a_command(w[at].text)) ++at;
  // "[[" is a reserved word; "[" and "test" are builtins, which "command"
  // and "builtin" run as they are, after any assignments for them.
  if (at < w.size() && w[at].text != "[[") {
    while (at < w.size() && (is_assignment(w[at].text) || w[at].text == "command" || w[at].text == "builtin")) ++at;
  }
  if (at >= w.size()) return std::nullopt;
  const std::string_view program = w[at].text;
  const bool double_brackets = program == "[[";
  std::size_t end = w.size();
  if (double_brackets || program == "[") {
    if (w.back().text == (double_brackets ? "]]" : "]")) --end;
  } else if (program != "test") {
    return std::nullopt;
  }
  return TestWords{at, end, double_brackets};
}

// In an arithmetic command, whether every operand is a number and every
// name one of the line's own holding a number the line or the environment
// gave it ("i=0; (( i++ ))").
bool arithmetic_on_numbers(const SimpleCommand& command, const HoldsANumber& holds_a_number) {
  const auto& w = command.words;
  std::size_t at = 0;
  while (at < w.size() && leads_a_command(w[at].text)) ++at;
  if (at >= w.size() || w[at].text != "((" || w.back().text != "))") return false;
  for (std::size_t k = at + 1; k + 1 < w.size(); ++k) {
    const ShellWord& word = w[k];
    const char first = word.text.empty() ? '\0' : word.text.front();
    const bool operand = word.expands || std::isalnum(static_cast<unsigned char>(first)) || first == '_';
    if (!operand) continue;
    if (!is_number_operand(word, holds_a_number, true)) return false;
    if (!word.expands && is_plain_variable_name(word.text) && !is_own_variable_name(word.text)) return false;
  }
  return true;
}

}  // namespace

bool is_own_variable_name(std::string_view name) {
  if (!is_plain_variable_name(name) || name == "histchars" || name == "auto_resume") return false;
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  if (tivra_base::env_is_set(std::string(name).c_str())) return false;
  const auto options = tivra_base::env_get("SHELLOPTS");
  return !options || options->find("allexport") == std::string::npos;
}

bool sets_own_variables_to_numbers(const SimpleCommand& command) {
  const auto& w = command.words;
  return !w.empty() && std::all_of(w.begin(), w.end(), [](const ShellWord& word) {
    const std::string_view text = word.text;
    const auto eq = text.find('=');
    return !word.expands && is_assignment(text) && is_own_variable_name(text.substr(0, eq)) &&
           is_arithmetic_literal(text.substr(eq + 1));
  });
}

bool only_works_on_numbers(const SimpleCommand& command, const HoldsANumber& holds_a_number) {
  if (command.arithmetic) return arithmetic_on_numbers(command, holds_a_number);
  const auto test = test_words(command);
  if (!test) return false;
  const auto& w = command.words;
  std::size_t first = test->at + 1;
  if (test->end > first + 1 && w[first].text == "!") ++first;
  return test->end == first + 3 && is_number_comparison(w[first + 1].text) &&
         !test_evaluates_more_than_numbers(command, holds_a_number);
}

bool test_evaluates_more_than_numbers(const SimpleCommand& command, const HoldsANumber& holds_a_number) {
  if (command.arithmetic) return !arithmetic_on_numbers(command, holds_a_number);
  const auto& w = command.words;
  const auto test = test_words(command);
  if (!test) return false;
  const std::size_t at = test->at, end = test->end;
  const bool double_brackets = test->double_brackets;
  auto name_or_number = [&](std::size_t k, bool valued) {
    if (k <= at || k >= end) return false;
    if (valued) return is_number_operand(w[k], holds_a_number);
    return !w[k].expands && (is_arithmetic_literal(w[k].text) || is_plain_variable_name(w[k].text));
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
