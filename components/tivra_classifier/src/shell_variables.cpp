// Variable names and the values this process gives them.
#include "command_words.hpp"

#include <algorithm>
#include <array>

#include "tivra_base/env.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

bool is_variable_name_char(char c, bool first) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

bool set_by_the_shell(std::string_view name) {
  static constexpr std::array<std::string_view, 29> names{
      "_",           "OLDPWD",        "RANDOM",      "SRANDOM",     "SECONDS",    "LINENO",     "BASHPID",
      "PPID",        "SHLVL",         "BASH_COMMAND", "BASH_REMATCH", "BASH_ARGV", "BASH_ARGC",  "BASH_SOURCE",
      "BASH_LINENO", "BASH_SUBSHELL", "FUNCNAME",    "DIRSTACK",    "PIPESTATUS", "REPLY",      "MAPFILE",
      "OPTARG",      "OPTIND",        "HISTCMD",     "EPOCHSECONDS", "EPOCHREALTIME", "COPROC", "GROUPS",
      "BASH_EXECUTION_STRING"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string expand_variables(std::string_view word) {
  if (word.find('$') == std::string_view::npos) return std::string(word);
  std::string out;
  std::size_t copied = 0;
  for (auto p = next_named_parameter(word); p; p = next_named_parameter(word, p->end)) {
    // The folder a command runs in is the line's own, not this process's,
    // and the shell's own variables are the shell's.
    if (!p->plain || p->name == "PWD" || set_by_the_shell(p->name)) continue;
    const auto value = tivra_base::env_get(std::string(p->name).c_str());
    if (!value) continue;
    out.append(word.substr(copied, p->begin - copied));
    out += *value;
    copied = p->end;
  }
  out.append(word.substr(copied));
  return out;
}

}  // namespace tivra_classifier::classifier::words
