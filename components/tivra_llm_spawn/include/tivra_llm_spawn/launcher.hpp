#pragma once
// Runs the agent's program `claude` in print mode as a one-shot text
// generator: one run per model of a rotation ("--print --model <model>"
// and the tool policy's arguments), each with the stripped environment,
// its own process group and a deadline after which the whole group is
// killed. The prompt always goes to the agent on
// its standard input, never as an argument.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/process.hpp"

namespace tivra_llm_spawn {

struct SpawnError {
  std::string text;
  const std::string& message() const { return text; }
};

// Which of the agent's own tools a print-mode run may use. Every run states
// one (see print_run): a run that reads text from outside (a tool call, a
// repository's words, a card) must be able to act on nothing that text
// could ask for, whatever the user's own agent settings auto-allow.
class ToolPolicy {
 public:
  enum class Kind { None, LocalReadOnly, AsConfigured };

  // No tools at all: the run reads its prompt and answers in text.
  static ToolPolicy None() { return ToolPolicy(Kind::None); }
  // Read, Grep, Glob and LS, inside the run's working folder unless an
  // allow rule of the user's settings grants a read elsewhere; nothing
  // that writes, runs or sends.
  static ToolPolicy LocalReadOnly() { return ToolPolicy(Kind::LocalReadOnly); }
  // The agent as the user set it up, for the runs the owner asks for
  // (tasks and chat from the phone), which act on the owner's behalf.
  static ToolPolicy AsConfigured() { return ToolPolicy(Kind::AsConfigured); }

  Kind kind() const { return kind_; }
  // The tools a None or LocalReadOnly run has; empty for AsConfigured,
  // whose tools are the user's settings.
  std::vector<std::string> allowed_tools() const;
  // The arguments that hold the run to the policy: the tool list (empty
  // for none), no MCP server but those given on the command line (none),
  // a permission mode that refuses, instead of asking, what no allow rule
  // grants (a read outside the working folder), whatever default mode the
  // settings name, and the user's own settings alone (never those of the
  // folder the run is in). None for AsConfigured.
  std::vector<std::string> arguments() const;

 private:
  explicit ToolPolicy(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// "ANTHROPIC_API_KEY", "CLAUDE_CODE_ENTRYPOINT", "CLAUDECODE",
// "CLAUDE_CODE_SESSION", "TMUX", "TMUX_PANE", then the names given to
// set_withheld_names: removed from every child run of the agent's program.
// Without the tab's tmux variables, the hook events of a run the hook
// itself starts (a reviewer, a card writer) cannot be taken for the tab's
// own agent.
std::vector<std::string> strip_env_names();
// Names this process also keeps from every run of the agent's program (the
// desktop's own secrets, given at start-up); none by default.
void set_withheld_names(std::vector<std::string> names);

// One print-mode run of `claude`: the program, then `args`, then the
// arguments of `tools`; `prompt` on its standard input, which the agent
// reads as the prompt when no prompt argument is given; the environment
// less strip_env_names. Linux refuses a single argument of 128 KiB or more,
// and every user can read a process's arguments, so a prompt (a diff, a
// tool call, the user's own text) is never passed as one. Callers add the
// folder, the deadline and the caps.
tivra_base::ProcessSpec print_run(const std::filesystem::path& claude, std::vector<std::string> args,
                                  std::string_view prompt, const ToolPolicy& tools);

// One model's run. Failure texts: "spawn failed: {}", "non-zero exit: {}",
// "empty output", "timeout after {}s", "output over {} bytes".
std::expected<std::string, SpawnError> run_one(const std::filesystem::path& claude, std::string_view prompt,
                                               const std::filesystem::path& cwd, std::chrono::milliseconds timeout,
                                               std::string_view model, const ToolPolicy& tools);

// Tries each model in order (the timeout applies to each run) and returns
// the first usable output, exactly as read. Fails with "no models configured
// for rotation" or "all models failed [<model>: <text>; ...]".
// Blocks the calling thread; never call it on an event-loop task.
std::expected<std::string, SpawnError> spawn_rotating(const std::filesystem::path& claude, std::string_view prompt,
                                                      const std::filesystem::path& cwd,
                                                      std::chrono::milliseconds timeout,
                                                      const std::vector<std::string>& models, const ToolPolicy& tools);

// Bytes of standard output kept from one run; more fails the run.
inline constexpr std::size_t kMaxOutputBytes = 64 * 1024 * 1024;

}  // namespace tivra_llm_spawn
