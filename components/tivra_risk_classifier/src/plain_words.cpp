#include "tivra_risk_classifier/plain_words.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "text_format.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/owner_config.hpp"
#include "tivra_regex/regex.hpp"
#include "tivra_risk_classifier/shell_words.hpp"
#include "tivra_base/computer_word.hpp"

namespace tivra_risk_classifier {

namespace {

using tivra_regex::Regex;

std::vector<std::string> words_of(std::string_view command) {
  return shlex_split_or_blanks(command);
}

std::string shown_argument(std::string_view arg) { return first_chars(tivra_base::utf8::trim(arg), 48); }

std::string git_read_intent(const std::vector<std::string>& words) {
  const auto git =
      std::find_if(words.begin(), words.end(), [](const std::string& w) { return program_name(w) == "git"; });
  if (git == words.end()) return "Inspect your project's git information";
  const auto at = static_cast<std::size_t>(git - words.begin());
  const std::string_view sub = tivra_classifier::read_git_head(words, at).command;
  if (sub == "log") return "Look at your recent saved changes";
  if (sub == "diff") return "See exactly what's changed in your code";
  if (sub == "show") return "Look at a specific saved change";
  if (sub == "status") return "Check what's changed in your code";
  if (sub == "branch") return "List the branches in your project";
  return "Inspect your project's git information";
}

bool all_numeric(std::string_view word) {
  if (word.empty()) return false;
  for (char32_t cp : tivra_base::utf8::to_code_points(word)) {
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER) return false;
  }
  return true;
}

const Regex& pip_install_re() {
  static const Regex re(R"(\bpip(?:3|3\.\d+)?\s+install\b)");
  return re;
}
const Regex& pip_install_pkg_re() {
  static const Regex re(R"(\bpip(?:3|3\.\d+)?\s+install\s+(?:-[A-Za-z-]+\s+)*([^\s&|;]+))");
  return re;
}
const Regex& npm_yarn_re() {
  static const Regex re(R"(\bnpm\s+(install|i|ci)\b|\byarn\b)");
  return re;
}
const Regex& brew_install_re() {
  static const Regex re(R"(\bbrew\s+install\b)");
  return re;
}
const Regex& brew_install_pkg_re() {
  static const Regex re(R"(\bbrew\s+install\s+([^\s&|;]+))");
  return re;
}
const Regex& build_re() {
  static const Regex re(R"(\b(xcodebuild|swift build|cargo build)\b)");
  return re;
}

std::optional<std::string> captured_package(const Regex& re, std::string_view command) {
  const auto found = re.find(command);
  if (found.outcome != tivra_regex::Outcome::Match) return std::nullopt;
  const auto pkg = found.captures->group(1);
  if (!pkg || pkg->empty() || pkg->front() == '-') return std::nullopt;
  return std::string(*pkg);
}

}  // namespace

std::optional<std::string> friendly_read_intent(std::string_view command) {
  // Most texts need only the program and its first argument: a long line
  // is split in full only when they are not among its first words, or for
  // a program whose text looks further (find's names, git's command).
  constexpr std::size_t kHeadWords = 64;
  std::vector<std::string> words = shlex_split_or_blanks(command, kHeadWords);
  std::size_t at = 0;
  std::optional<std::string> argument;
  std::string_view program;
  const auto find_program_and_argument = [&] {
    at = 0;
    argument.reset();
    program = {};
    while (at < words.size() && (words[at].empty() || words[at].front() == '-')) ++at;
    if (at >= words.size()) return;
    program = program_name(words[at]);
    for (std::size_t k = at + 1; k < words.size(); ++k) {
      if (words[k].empty() || words[k].front() != '-') {
        argument = shown_argument(words[k]);
        break;
      }
    }
  };
  find_program_and_argument();
  if (words.size() == kHeadWords &&
      (!argument || program == "git" || program == "fd" || program == "find")) {
    words = words_of(command);
    find_program_and_argument();
  }
  if (at >= words.size()) return std::nullopt;
  static constexpr std::array<std::string_view, 5> search{"rg", "ag", "grep", "egrep", "fgrep"};
  static constexpr std::array<std::string_view, 2> finders{"fd", "find"};
  static constexpr std::array<std::string_view, 6> readers{"cat", "nl", "less", "more", "head", "tail"};
  static constexpr std::array<std::string_view, 2> disk{"du", "df"};
  static constexpr std::array<std::string_view, 2> details{"stat", "file"};
  static constexpr std::array<std::string_view, 12> text_tools{"tr",   "cut",  "awk",  "sed",  "rev",   "sort",
                                                               "uniq", "comm", "join", "fold", "paste", "column"};
  static constexpr std::array<std::string_view, 2> printers{"echo", "printf"};
  static constexpr std::array<std::string_view, 3> lookups{"type", "which", "command"};
  static constexpr std::array<std::string_view, 5> system_info{"id", "whoami", "uname", "sw_vers", "hostname"};
  static constexpr std::array<std::string_view, 5> path_tools{"pwd", "dirname", "basename", "realpath", "readlink"};
  if (one_of(program, search)) {
    return argument ? "Search your code for \"" + *argument + "\"" : std::string("Search your code");
  }
  if (one_of(program, finders)) {
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
      if (words[k] == "-name" || words[k] == "-iname" || words[k] == "-path") {
        return "Find files named " + shown_argument(words[k + 1]);
      }
    }
    return std::string("Find files on your " TIVRA_COMPUTER);
  }
  if (one_of(program, readers)) return argument ? "Read the file " + *argument : std::string("Read a file on your " TIVRA_COMPUTER);
  if (program == "wc") return std::string("Count the lines in your files");
  if (program == "ls") return std::string("List files in a folder");
  if (one_of(program, disk)) return std::string("Check how much disk space is used");
  if (one_of(program, details)) return std::string("Check a file's details");
  if (one_of(program, text_tools)) return std::string("Filter and reshape some text");
  if (one_of(program, printers)) return std::string("Print some text");
  if (one_of(program, lookups)) return std::string("Check whether a tool is installed");
  if (program == "date") return std::string("Check the date and time");
  if (one_of(program, system_info)) return std::string("Check basic system information");
  if (program == "sysctl") return std::string("Read a system setting");
  if (one_of(program, path_tools)) return std::string("Work out a file path");
  if (program == "git") return git_read_intent(words);
  return std::string("Look at files on your " TIVRA_COMPUTER);
}

std::string friendly_kill_target(std::string_view command) {
  const auto words = words_of(command);
  bool seen_kill = false;
  for (const auto& w : words) {
    if (!seen_kill) {
      seen_kill = w == "kill" || w == "killall" || w == "pkill" || w.ends_with("/kill") || w.ends_with("/killall") ||
                  w.ends_with("/pkill");
      continue;
    }
    if (w.starts_with("-")) continue;
    if (all_numeric(w)) return "a running program (number " + w + ")";
    return "the program named " + python_repr_str(w);
  }
  return "a running program";
}

std::string friendly_install_target(std::string_view command) {
  // A search that gives up reads as no match here: these only choose words.
  if (pip_install_re().is_match(command)) {
    const auto pkg = captured_package(pip_install_pkg_re(), command);
    return pkg ? "add the add-on " + python_repr_str(*pkg) : "add extra add-ons";
  }
  if (npm_yarn_re().is_match(command)) return "add web add-ons";
  if (brew_install_re().is_match(command)) {
    const auto pkg = captured_package(brew_install_pkg_re(), command);
    return pkg ? "install the app " + python_repr_str(*pkg) : "install an app";
  }
  if (build_re().is_match(command)) return "build the app";
  return "set up the tools the app needs";
}

std::pair<std::string, std::string> friendly_launchctl_target(std::string_view command) {
  namespace cfg = tivra_classifier::owner_config;
  const auto words = words_of(command);
  std::optional<std::string_view> sub;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] == "launchctl" || words[k].ends_with("/launchctl")) {
      if (k + 1 < words.size()) sub = words[k + 1];
      break;
    }
  }
  const std::string_view prefix = cfg::owner_label_prefix();
  std::optional<std::string> label;
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (it->find(prefix) != std::string::npos || (it->size() > 3 && it->starts_with("com."))) {
      label = it->substr(it->rfind('/') + 1);
      break;
    }
  }
  std::string phrase = "a background helper";
  if (label) {
    auto remove_all = [](std::string s, std::string_view what) {
      for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what)) s.erase(pos, what.size());
      return s;
    };
    const std::string rest = remove_all(remove_all(*label, prefix), "com.");
    if (!rest.empty()) {
      phrase = rest;
      for (const auto& service : cfg::launchctl_services()) {
        if (service.label == rest) {
          phrase = std::string(service.phrase);
          break;
        }
      }
    }
  }
  const bool kickstart = std::find(words.begin(), words.end(), "kickstart") != words.end();
  const bool k_flag = std::find(words.begin(), words.end(), "-k") != words.end();
  std::string verb = "Change";
  if (kickstart && k_flag) verb = "Restart";
  else if (sub == "load" || sub == "enable" || sub == "bootstrap") verb = "Start";
  else if (sub == "unload" || sub == "remove" || sub == "bootout" || sub == "disable") verb = "Stop";
  else if (sub == "kickstart") verb = "Restart";
  return {verb, phrase};
}

}  // namespace tivra_risk_classifier
