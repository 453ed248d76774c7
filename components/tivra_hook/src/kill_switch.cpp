#include "tivra_hook/kill_switch.hpp"

#include <sys/stat.h>

#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_hook/modes.hpp"
#include "tivra_hook/tabs.hpp"

namespace tivra_ride1_hook {

namespace {

bool entry_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string_view base_name(std::string_view word) {
  auto at = word.rfind('/');
  return at == std::string_view::npos ? word : word.substr(at + 1);
}

// Index just past the quote that matches the one at `open` (the end when
// there is none).
std::size_t skip_quoted(std::string_view s, std::size_t open) {
  auto close = s.find(s[open], open + 1);
  return close == std::string_view::npos ? s.size() : close + 1;
}

bool shell_wrapper_script(std::string_view cmd);
bool session_manager_launch(std::string_view cmd);
bool claude_at_command_start(std::string_view cmd);
bool background_markers(std::string_view cmd);

// First white-space-separated word of the leading-trimmed command: only
// that word is decoded, not the whole (possibly huge) command.
std::string_view first_word(std::string_view trimmed) { return tivra_base::utf8::first_word(trimmed); }

bool shell_wrapper_script(std::string_view cmd) {
  std::string_view trimmed = tivra_base::utf8::trim_start(cmd);
  std::string_view first = first_word(trimmed);
  std::string_view base = base_name(first);
  if (base != "bash" && base != "zsh" && base != "sh") return false;
  std::string_view s = trimmed;
  std::size_t i = first.size();
  if (i >= s.size()) return false;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '-' && i + 2 < s.size() && s[i + 1] == 'c' && (s[i + 2] == ' ' || s[i + 2] == '\t')) {
      i += 3;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return false;
      std::string_view script;
      if (s[i] == '"' || s[i] == '\'') {
        auto close = s.find(s[i], i + 1);
        script = s.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      } else {
        script = s.substr(i);
      }
      return bash_spawns_background_claude(script);
    } else if (c == '"' || c == '\'') {
      i = skip_quoted(s, i);
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    }
  }
  return false;
}

bool session_manager_launch(std::string_view cmd) {
  std::string_view trimmed = tivra_base::utf8::trim_start(cmd);
  if (trimmed.find("claude") == std::string_view::npos) return false;
  std::string_view base = base_name(first_word(trimmed));
  if (base == "screen")
    return trimmed.find("-dm") != std::string_view::npos || trimmed.find("-md") != std::string_view::npos ||
           (trimmed.find(" -d") != std::string_view::npos && trimmed.find(" -m") != std::string_view::npos);
  if (base == "tmux")
    return trimmed.find("new-window") != std::string_view::npos ||
           (trimmed.find("new-session") != std::string_view::npos && tmux_is_detached(trimmed));
  return false;
}

bool claude_at_command_start(std::string_view s) {
  static constexpr std::string_view kWordEnd = "\t\n \"&'();`|";
  bool at_start = true;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '\n' || c == '&' || c == '(' || c == ')' || c == ';' || c == '`' || c == '|') {
      at_start = true;
      ++i;
    } else if (c == '"' || c == '\'') {
      i = skip_quoted(s, i);
      at_start = false;
    } else {
      auto end = s.find_first_of(kWordEnd, i);
      if (end == std::string_view::npos) end = s.size();
      std::string_view word = s.substr(i, end - i);
      i = end;
      if (!at_start) continue;
      auto eq = word.find('=');
      if ((eq != std::string_view::npos && eq > 0) || word == "env" || word == "exec" || word == "nohup" ||
          word == "setsid" || word == "command")
        continue;
      if (base_name(word) == "claude") return true;
      at_start = false;
    }
  }
  return false;
}

bool background_markers(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') continue;
    bool before = i > 0 && s[i - 1] == '&';
    bool after = i + 1 < s.size() && s[i + 1] == '&';
    if (!before && !after) return true;
  }
  if (s.find("nohup ") != std::string_view::npos || s.find("setsid ") != std::string_view::npos ||
      s.find("disown") != std::string_view::npos)
    return true;
  return s.find("CLAUDE_AUTONOMOUS_ID=") != std::string_view::npos;
}

}  // namespace

bool bash_spawns_background_claude(std::string_view command) {
  if (shell_wrapper_script(command)) return true;
  if (session_manager_launch(command)) return true;
  return claude_at_command_start(command) && background_markers(command);
}

bool is_agent_spawn_action(const std::string& tool_name, const tivra_base::Json& tool_input) {
  if (tool_name == "Task" || tool_name == "Agent") return true;
  if (tool_name != "Bash") return false;
  auto command = tivra_base::get_string(tool_input, "command");
  return command && bash_spawns_background_claude(*command);
}

bool kill_switch_blocking_spawn() {
  const std::string mode = modes::kill_switch_mode();
  if (mode == "on") return true;
  return mode == "auto" && entry_exists(modes::kill_switch_auto_trip_path());
}

bool tivra_kill_switch_present() {
  auto home = tivra_base::env_get("HOME");
  return home && entry_exists(std::filesystem::path(*home) / ".claude" / "kill_switch_tivra");
}

}  // namespace tivra_ride1_hook
