#pragma once
// The hook program from event to answer.
#include <optional>
#include <string>

#include "tivra_approval_pipeline/contract.hpp"
#include "tivra_base/json.hpp"
#include "tivra_hook/answer.hpp"
#include "tivra_hook/tabs.hpp"

namespace tivra_ride1_hook {

// Standard input as the program read it: the text, or why it could not.
struct StdinRead {
  std::optional<std::string> text;
  std::string error;
};

inline constexpr std::size_t kMaxEventBytes = 16 * 1024 * 1024;

// The answer to a call that needs its owner when tmux could not say which
// tab it came from: asked in the terminal, and no failure of the cards.
inline constexpr const char* kAskedForUntoldTab =
    "Tivra couldn't tell which tab this came from (tmux was slow to answer), so no card went to your phone "
    "\u2014 approve here in the terminal for this one. Nothing is locked.";
inline constexpr std::size_t kMaxEventDepth = 64;

// Reads all of standard input (at most kMaxEventBytes) as UTF-8 text.
StdinRead read_stdin();

// Everything after the port check: parse, dispatch, the PreToolUse road.
HookAnswer run_event(const StdinRead& input);
// The whole program: port check, then `read` is called for the event.
template <typename Reader>
HookAnswer run_hook(Reader&& read);

std::optional<std::string> hook_event_name(const tivra_base::Json& event);
std::optional<std::string> permission_mode(const tivra_base::Json& event);
// The folder a call runs in: `tool_input.cwd` when it is non-blank text (made
// absolute against the event's folder when relative), else the event's
// top-level `cwd` (`event_cwd`) when non-blank, else nothing.
std::optional<std::string> call_folder(const tivra_base::Json& tool_input, const std::optional<std::string>& event_cwd);
// True when the call's folder (Bash) or file (the edit tools) lies outside
// the user's code folder and the agent's configuration folder, in any of
// the forms a prefix check must see (absolute against the call's folder,
// normalised, and its real path where it exists). `event_cwd` is the
// event's top-level `cwd`.
bool trust_for_action(const std::string& tool_name, const tivra_base::Json& tool_input,
                      const std::optional<std::string>& event_cwd = std::nullopt);

// The pipeline's answer for a gated call (step 14 of the road).
HookAnswer run_pipeline(const tivra_approval_pipeline::ActionContext& ctx);

// Checked before standard input is read: the live conversation server's
// port is refused outright.
std::optional<HookAnswer> refuse_misconfigured_port();

template <typename Reader>
HookAnswer run_hook(Reader&& read) {
  if (auto refused = refuse_misconfigured_port()) return *refused;
  start_tmux_answer();
  return run_event(read());
}

// Installs the agent-program and configuration-folder resolvers.
void install_resolvers();

}  // namespace tivra_ride1_hook
