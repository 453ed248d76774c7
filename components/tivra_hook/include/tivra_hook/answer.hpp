#pragma once
// The hook's one answer to the agent. A road returns it and the program
// writes it once, so no process ever prints a second line.
#include <atomic>
#include <string>

namespace tivra_ride1_hook {

struct HookAnswer {
  enum class Kind { None, PreToolUse, PromptBlock };
  Kind kind = Kind::None;
  std::string decision;  // "allow", "deny" or "ask" for PreToolUse
  std::string reason;

  // The line for standard output, without its line feed; empty for None.
  std::string line() const;
};

// `decide`: the PreToolUse answer with a decision and a reason.
HookAnswer decide(std::string decision, std::string reason);
// `suppress_prompt_with_confirmation`: the UserPromptSubmit block answer.
HookAnswer suppress_prompt_with_confirmation(std::string reason);
// No output: the agent's own flow decides.
HookAnswer no_answer();

// Set when this call's first pre-judgement found a catastrophe; fail-open
// reads it to refuse opening the gate.
extern std::atomic<bool> CATASTROPHE_ACTIVE;

// Diagnostic line on standard error, prefixed "[tivra-ride1-hook] ".
void diag(std::string_view text);

}  // namespace tivra_ride1_hook
