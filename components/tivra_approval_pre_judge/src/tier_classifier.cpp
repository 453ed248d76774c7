// The pre-judge's view of the trust classifier. Until the shared classifier
// unit is linked here this holds a small conservative stand-in: plain reads
// are T1, wiping a whole disk or home folder is T2, everything else needs
// review (T4, or T3 for file changes in a trusted folder).
#include <array>
#include <string_view>

#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_approval_pre_judge {

namespace {

bool is_read_only_tool(const std::string& tool) {
  static constexpr std::array<std::string_view, 7> kTools = {"Read", "Glob", "Grep", "LS", "NotebookRead",
                                                             "WebSearch", "WebFetch"};
  for (auto t : kTools)
    if (tool == t) return true;
  return false;
}

bool catastrophic_command(std::string_view cmd) {
  for (std::string_view bad : {"rm -rf /", "rm -rf ~", "rm -rf $HOME", "mkfs", "dd if=/dev/zero of=/dev/",
                               ":(){ :|:& };:"}) {
    auto at = cmd.find(bad);
    if (at == std::string_view::npos) continue;
    auto end = at + bad.size();
    // "rm -rf /tmp/x" is not a wipe of the root folder.
    if ((bad == "rm -rf /" || bad == "rm -rf ~") && end < cmd.size() && cmd[end] != ' ' && cmd[end] != '*' &&
        cmd[end] != '/')
      continue;
    return true;
  }
  return false;
}

bool read_only_command(std::string_view cmd) {
  if (cmd.find_first_of(";&|<>`$\n") != std::string_view::npos) return false;
  auto first = cmd.substr(0, cmd.find(' '));
  for (std::string_view ok : {"ls", "pwd", "cat", "head", "tail", "wc", "echo", "true", "date", "whoami"})
    if (first == ok) return true;
  for (std::string_view ok : {"git status", "git log", "git diff", "git show", "git branch"})
    if (cmd == ok || cmd.starts_with(std::string(ok) + " ")) return true;
  return false;
}

}  // namespace

TierVerdict classify_tier(const std::string& tool_name, const tivra_base::Json& tool_input,
                          const std::string& /*command_text*/, bool untrusted_workspace) {
  if (is_read_only_tool(tool_name)) return {0, "Read-only look at files or the web."};
  if (tool_name == "Bash") {
    std::string cmd;
    if (tool_input.is_object()) {
      auto it = tool_input.find("command");
      if (it != tool_input.end() && it->is_string()) cmd = std::string(tivra_base::utf8::trim(it->get<std::string>()));
    }
    if (catastrophic_command(cmd)) return {1, "Wipes a whole disk or home folder — catastrophic."};
    if (!cmd.empty() && read_only_command(cmd)) return {0, "Read-only shell command."};
    return {3, "A shell command whose effect needs a closer look."};
  }
  if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit")
    return {untrusted_workspace ? 3 : 2, "Changes a file."};
  return {3, "An action whose effect needs a closer look."};
}

}  // namespace tivra_approval_pre_judge
