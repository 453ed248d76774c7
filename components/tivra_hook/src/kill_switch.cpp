#include "tivra_hook/kill_switch.hpp"

#include <sys/stat.h>

#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_classifier/commands_as_run.hpp"
#include "tivra_classifier/line_readings.hpp"
#include "tivra_classifier/shell_line.hpp"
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

// The agent by its program's name, by the package a package tool runs it
// from ("@anthropic-ai/claude-code", "@anthropic-ai/claude-code@latest"),
// or by the package's script a JavaScript runtime runs
// (".../@anthropic-ai/claude-code/cli.js").
bool names_the_agent(std::string_view word) {
  if (base_name(word) == "claude") return true;
  constexpr std::string_view package = "@anthropic-ai/claude-code";
  if (word.starts_with(package) && (word.size() == package.size() || word[package.size()] == '@')) return true;
  constexpr std::string_view script = "@anthropic-ai/claude-code/cli.js";
  return word.ends_with(script) && (word.size() == script.size() || word[word.size() - script.size() - 1] == '/');
}

// A program word whose value only running the line tells: a variable or a
// substitution ("$c", "$(echo claude)").
bool spawn_program_unknown(std::string_view word) { return word.find_first_of("$`") != std::string_view::npos; }

// First white-space-separated word of the leading-trimmed command: only
// that word is decoded, not the whole (possibly huge) command.
std::string_view first_word(std::string_view trimmed) { return tivra_base::utf8::first_word(trimmed); }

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

// An agent run the line marks as autonomous: CLAUDE_AUTONOMOUS_ID set
// for it, or exported by the line, as an assignment (not a word of text:
// "claude -p 'CLAUDE_AUTONOMOUS_ID=1'" sets nothing).
bool sets_autonomous_id(const tivra_classifier::CommandAsRun& cmd) {
  const std::size_t program = cmd.programs.empty() ? cmd.words.size() : cmd.programs.back();
  for (std::size_t k = 0; k < cmd.words.size(); ++k) {
    const std::string_view word = cmd.words[k];
    if (!word.starts_with("CLAUDE_AUTONOMOUS_ID=")) continue;
    if (k < program) return true;
    const std::string_view name = base_name(cmd.words[program]);
    if (name == "export" || name == "declare" || name == "typeset" || name == "readonly" || name == "local")
      return true;
  }
  return false;
}

struct AgentRuns {
  bool runs = false;
  // It runs apart from the line, or the line marks it autonomous.
  bool background = false;
};

AgentRuns agent_runs(std::string_view command) {
  // The commands as they run, in the one reading every rule shares:
  // through runners (env, sudo, timeout, nice, nohup, setsid, xargs,
  // coproc, npx, "pnpm dlx", systemd-run, node given a script …), with
  // quotes and escapes taken off the program's name, inside substitutions
  // and the scripts handed to shells ("sh -c '…' &", a here-document fed to
  // bash, what echo or printf print into a shell's pipe), and what other
  // programs hand on (tmux's commands and keys, git's settings, the code an
  // interpreter runs, what ssh has another machine run), each script read
  // to a bounded depth, so no line is too deep to answer. A command runs in
  // the background when the shell reads it so (a list ended by a single
  // "&"), never for an "&" inside a quoted word.
  // Read as the shell runs it; a comment or a here-document is read again
  // with caution by the reading itself.
  const auto reading = tivra_classifier::shared_shell_line(command);
  const tivra_classifier::LineAsRun run = tivra_classifier::commands_as_run(reading, command, "");
  // Past the bound, or through a program word made by an expansion
  // ("$c -p x &"), what runs is not known: a line naming the agent is read
  // as running it, in the background.
  const bool names_agent = command.find("claude") != std::string_view::npos;
  if (run.unread && names_agent) return {true, true};
  AgentRuns out;
  bool autonomous = false;
  for (const auto* commands : {&run.commands, &run.elsewhere}) {
    for (const tivra_classifier::CommandAsRun& cmd : *commands) {
      autonomous = autonomous || sets_autonomous_id(cmd);
      for (std::size_t k = 0; k < cmd.programs.size(); ++k) {
        const std::size_t at = cmd.programs[k];
        const std::string_view program = base_name(cmd.words[at]);
        if (names_the_agent(cmd.words[at]) || (names_agent && spawn_program_unknown(cmd.words[at]))) {
          out.runs = true;
          out.background = out.background || cmd.detached;
        }
        if (program == "tmux" || program == "screen") {
          std::string text;
          for (std::size_t w = at; w < cmd.words.size(); ++w) (text += cmd.words[w]) += ' ';
          if (session_manager_launch(text)) return {true, true};
        }
      }
    }
  }
  out.background = out.background || (out.runs && autonomous);
  return out;
}

}  // namespace

bool bash_spawns_background_claude(std::string_view command) {
  const AgentRuns runs = agent_runs(command);
  return runs.runs && runs.background;
}

bool is_agent_spawn_action(const std::string& tool_name, const tivra_base::Json& tool_input) {
  if (tool_name == "Task" || tool_name == "Agent") return true;
  if (tool_name != "Bash") return false;
  auto command = tivra_base::get_string(tool_input, "command");
  if (!command) return false;
  // A call the agent runs in the background is a start in the background,
  // whatever its line says.
  const auto flag = tool_input.is_object() ? tool_input.find("run_in_background") : tool_input.end();
  const bool in_background = flag != tool_input.end() && flag->is_boolean() && flag->get<bool>();
  const AgentRuns runs = agent_runs(*command);
  return runs.runs && (runs.background || in_background);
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
