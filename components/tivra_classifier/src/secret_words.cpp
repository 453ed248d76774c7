#include "secret_words.hpp"

#include "command_words.hpp"
#include "named_patterns.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_base/secret_names.hpp"
#include "tivra_base/secret_text.hpp"

namespace tivra_classifier::classifier::words {

namespace {

// Whether a word the shell expands names a variable holding a secret,
// other than one the line set to a written value before.
bool word_expands_a_secret(std::string_view word, const std::function<bool(std::string_view)>& set_on_the_line) {
  for (auto p = next_named_parameter(word); p; p = next_named_parameter(word, p->end)) {
    if (!set_on_the_line(p->name) && variable_holds_a_secret(p->name)) return true;
  }
  return false;
}

bool word_is_one_of(const ShellWord& word, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), word.text) != texts.end();
}

// Whether a test's operand gives the test its value and nothing else: each
// parameter in it as it stands or with a default or alternative ("${X:-}",
// "${X:+set}"), never an operator that runs the value as a prompt or
// evaluates it ("${X@P}", "${X[i]}"); in "test" and "[" quoted whole and no
// glob.
bool test_operand_only_valued(const SimpleCommand& command, std::size_t at, bool double_brackets) {
  const ShellWord& word = command.words[at];
  if (!double_brackets) {
    if (word.splits) return false;
    const bool glob = std::any_of(command.globs.begin(), command.globs.end(),
                                  [&](const SimpleCommand::Glob& g) { return !g.redirect && g.at == at; });
    if (glob) return false;
  }
  const std::string_view text = word.text;
  // "$@" is as many words as there are parameters, quoted or not.
  if (text.find("$@") != std::string_view::npos || text.find("${@") != std::string_view::npos) return false;
  for (auto p = next_named_parameter(text); p; p = next_named_parameter(text, p->end)) {
    if (p->plain) continue;
    const std::string_view op = text.substr(p->end);
    if (!op.starts_with(":-") && !op.starts_with(":+") && !op.starts_with("-") && !op.starts_with("+")) return false;
  }
  return true;
}

}  // namespace

std::string secret_variable_pattern() {
  std::string pattern = R"re(\$\{?(?:)re";
  bool first = true;
  for (const tivra_base::SecretNameWord& row : tivra_base::secret_name_words()) {
    if (row.gate == tivra_base::GatePlace::None) continue;
    if (!first) pattern += '|';
    first = false;
    switch (row.gate) {
      case tivra_base::GatePlace::None: break;
      case tivra_base::GatePlace::Anywhere: pattern += "[a-z0-9_]*?"; break;
      case tivra_base::GatePlace::OwnPart: pattern += "(?:[a-z0-9_]*_)?"; break;
      case tivra_base::GatePlace::AfterUnderscore: pattern += "[a-z0-9_]*_"; break;
      case tivra_base::GatePlace::NameStart: break;
    }
    ((pattern += "(?:") += row.word) += ')';
    if (row.gate == tivra_base::GatePlace::OwnPart || row.gate == tivra_base::GatePlace::AfterUnderscore)
      pattern += "(?![a-z])";
    if (!row.gate_not_before.empty()) ((pattern += "(?!") += row.gate_not_before) += ')';
  }
  pattern += ')';
  return pattern;
}

bool names_a_secret(std::string_view name) {
  std::string ref("$");
  ref += name;
  return named::secret_variable_ref().is_match_or_limit(ref);
}

bool value_holds_a_secret(std::string_view value) {
  return tivra_base::holds_well_known_token(value) || tivra_base::holds_address_with_password(value);
}

bool variable_holds_a_secret(std::string_view name) {
  if (names_a_secret(name)) return true;
  // The shell gives these values of its own, whatever this process holds.
  if (name == "PWD" || set_by_the_shell(name)) return false;
  const auto value = tivra_base::env_get(std::string(name).c_str());
  return value && value_holds_a_secret(*value);
}

bool carries_a_secret(const SimpleCommand& command, const std::function<bool(std::string_view)>& set_on_the_line,
                      bool tests_unsettled) {
  auto carries = [&](const ShellWord& w) { return w.expands && word_expands_a_secret(w.text, set_on_the_line); };
  if (std::any_of(command.redirects.begin(), command.redirects.end(), carries)) return true;
  if (std::none_of(command.words.begin(), command.words.end(), carries)) return false;
  return tests_unsettled || !only_tests(command);
}

namespace {

// `only_tests`, and with `ordering` also two words ordered by "<" or ">".
bool tests_words_only(const SimpleCommand& command, bool ordering) {
  const auto& w = command.words;
  std::size_t at = 0;
  while (at < w.size() && leads_a_command(w[at].text)) ++at;
  if (at >= w.size()) return false;
  const std::string_view program = w[at].text;
  const bool double_brackets = program == "[[";
  std::size_t end = w.size();
  if (program == "[" || double_brackets) {
    if (w.back().text != (double_brackets ? "]]" : "]")) return false;
    --end;
  } else if (program != "test") {
    return false;
  }
  std::size_t first = at + 1;
  if (end > first + 1 && w[first].text == "!") ++first;
  if (end <= first) return false;
  std::vector<std::size_t> operands;
  switch (end - first) {
    case 1: operands = {first}; break;
    case 2:
      if (!word_is_one_of(w[first], {"-n", "-z"})) return false;
      operands = {first + 1};
      break;
    case 3:
      // Two words ordered compare as strings, no pattern among them.
      if (ordering && word_is_one_of(w[first + 1], {"<", ">"})) {
        operands = {first, first + 2};
        break;
      }
      if (!word_is_one_of(w[first + 1], {"=", "==", "!="})) return false;
      // In "[[" the right side is a pattern: unquoted, one test per
      // character ("== ghp_a*", "== ghp_b*" …) reads the value out.
      if (!test_operand_only_valued(command, first + 2, false)) return false;
      operands = {first};
      break;
    default: return false;
  }
  return std::all_of(operands.begin(), operands.end(),
                     [&](std::size_t k) { return test_operand_only_valued(command, k, double_brackets); });
}

}  // namespace

bool only_tests(const SimpleCommand& command) { return tests_words_only(command, false); }

bool is_inert_test(const SimpleCommand& command) {
  if (tests_words_only(command, true)) return true;
  // In "[[ ]]" a value matched against a pattern ("== linux*", "!= *.o")
  // or a regular expression ("=~") is matched and nothing else happens.
  const auto& w = command.words;
  std::size_t at = 0;
  while (at < w.size() && leads_a_command(w[at].text)) ++at;
  if (at >= w.size() || w[at].text != "[[" || w.back().text != "]]") return false;
  std::size_t first = at + 1;
  const std::size_t end = w.size() - 1;
  if (end > first + 1 && w[first].text == "!") ++first;
  return end - first == 3 && word_is_one_of(w[first + 1], {"=", "==", "!=", "=~"}) &&
         test_operand_only_valued(command, first, true) && test_operand_only_valued(command, first + 2, true);
}

bool environment_unsettles_tests() {
  if (const auto options = tivra_base::env_get("SHELLOPTS")) {
    for (std::string_view rest = *options; !rest.empty();) {
      const auto colon = rest.find(':');
      if (rest.substr(0, colon) == "xtrace") return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* file : {"BASH_ENV", "ENV"}) {
    if (const auto value = tivra_base::env_get(file); value && !value->empty()) return true;
  }
  return tivra_base::env_is_set("BASH_FUNC_test%%") || tivra_base::env_is_set("BASH_FUNC_[%%");
}

bool unsettles_tests(const SimpleCommand& command) {
  const auto& w = command.words;
  for (const ShellWord& word : w) {
    for (std::string_view name : {"SHELLOPTS", "BASHOPTS", "BASH_ENV", "ENV"}) {
      const std::string_view t = word.text;
      if (t.starts_with(name) && (t.substr(name.size()).starts_with("=") || t.substr(name.size()).starts_with("+=")))
        return true;
    }
  }
  std::size_t at = 0;
  while (at < w.size() && (leads_a_command(w[at].text) || is_assignment(w[at].text) || w[at].text == "command" ||
                           w[at].text == "builtin"))
    ++at;
  if (at >= w.size()) return false;
  const std::string_view program = program_name(w[at].text);
  if (program == "alias" || program == "function" || program == "enable") return true;
  // "test() { …; }": the reader ends the command at "(".
  if (at + 1 == w.size() && (program == "test" || program == "[")) return true;
  if (program != "set" && program != "shopt" && !is_shell(program)) return false;
  // Tracing named ("set -o xtrace", "shopt -so xtrace"), or "x" in a
  // cluster of the options before the first operand ("-x", "-ex", "bash -xc",
  // "set -o errexit -x": the name after "-o" or "-O" is no operand).
  bool options = true;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k].text;
    if (o == "xtrace") return true;
    if (!options) continue;
    if (o == "--" || o.size() < 2 || (o.front() != '-' && o.front() != '+')) {
      options = false;
    } else if (o.front() == '-' && o[1] != '-' && o.find('x') != std::string_view::npos) {
      return true;
    } else if (o[1] != '-' && (o.back() == 'o' || o.back() == 'O') && k + 1 < w.size()) {
      if (w[k + 1].text == "xtrace") return true;
      ++k;
    }
  }
  return false;
}

bool shows_the_environment(const Command& cmd) {
  const auto& w = cmd.words;
  const auto& redirects = cmd.redirects;
  const bool in_proc = cmd.folder_unknown || std::any_of(cmd.folders.begin(), cmd.folders.end(), [](const std::string& f) {
                         return f == "/proc" || f.starts_with("/proc/");
                       });
  auto environ_file = [&](std::string_view word) { return word.ends_with("/environ") || (in_proc && word == "environ"); };
  if (std::any_of(w.begin(), w.end(), environ_file) || std::any_of(redirects.begin(), redirects.end(), environ_file))
    return true;
  const auto& chain = program_chain(cmd);
  if (chain.empty()) return false;
  const std::size_t at = chain.back();
  const std::string_view program = program_name(command_word(w[at]));
  if (program == "printenv") return true;
  if (program == "env") return program_index(cmd) == w.size();
  if (program == "set") return at + 1 == w.size();
  if (program != "export" && program != "declare" && program != "typeset" && program != "readonly" &&
      program != "local")
    return false;
  bool named = false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o.size() > 1 && o.front() == '-' && o != "--") {
      if (o.find('p') != std::string_view::npos) return true;
    } else if (o != "--") {
      named = true;
    }
  }
  return !named;
}

}  // namespace tivra_classifier::classifier::words
