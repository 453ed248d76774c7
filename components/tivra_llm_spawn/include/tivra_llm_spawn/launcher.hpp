#pragma once
// Runs the agent's program `claude` in print mode as a one-shot text
// generator: one run per model of a rotation, each with the tool policy,
// the stripped environment, its own process group and a deadline after
// which the whole group is killed. The prompt always goes to the agent on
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

// Which of the agent's own tools a one-shot run may use.
class ToolPolicy {
 public:
  enum class Kind { ReadOnly, LocalReadOnly, ReadOnlyPlus };

  // Read, Grep, Glob, LS, WebFetch, WebSearch
  static ToolPolicy ReadOnly() { return ToolPolicy(Kind::ReadOnly, {}); }
  // Read, Grep, Glob, LS
  static ToolPolicy LocalReadOnly() { return ToolPolicy(Kind::LocalReadOnly, {}); }
  // The ReadOnly list, then each extra name not already listed.
  static ToolPolicy ReadOnlyPlus(std::vector<std::string> extra) { return ToolPolicy(Kind::ReadOnlyPlus, std::move(extra)); }

  Kind kind() const { return kind_; }
  std::vector<std::string> allowed_tools() const;

 private:
  ToolPolicy(Kind kind, std::vector<std::string> extra) : kind_(kind), extra_(std::move(extra)) {}
  Kind kind_;
  std::vector<std::string> extra_;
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

// The argument list of one print-mode run (without the program itself):
// --print --model <model> --allowedTools <tool>...
// The prompt is not among them: see print_run.
std::vector<std::string> print_mode_args(std::string_view model, const ToolPolicy& tools);

// One print-mode run of `claude`: the program, then `args`; `prompt` on its
// standard input, which the agent reads as the prompt when no prompt
// argument is given; the environment less strip_env_names. Linux refuses a
// single argument of 128 KiB or more, and every user can read a process's
// arguments, so a prompt (a diff, a tool call, the user's own text) is never
// passed as one. Callers add the folder, the deadline and the caps.
tivra_base::ProcessSpec print_run(const std::filesystem::path& claude, std::vector<std::string> args,
                                  std::string_view prompt);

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
