#pragma once
// The hook program from event to answer.
#include <optional>
#include <string>

#include "tivra_approval_pipeline/contract.hpp"
#include "tivra_base/json.hpp"
#include "tivra_hook/answer.hpp"

namespace tivra_ride1_hook {

// Standard input as the program read it: the text, or why it could not.
struct StdinRead {
  std::optional<std::string> text;
  std::string error;
};

inline constexpr std::size_t kMaxEventBytes = 16 * 1024 * 1024;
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
bool trust_for_action(const std::string& tool_name, const tivra_base::Json& tool_input);

// The pipeline's answer for a gated call (step 14 of the road).
HookAnswer run_pipeline(const tivra_approval_pipeline::ActionContext& ctx);

// Checked before standard input is read: the live conversation server's
// port is refused outright.
std::optional<HookAnswer> refuse_misconfigured_port();

template <typename Reader>
HookAnswer run_hook(Reader&& read) {
  if (auto refused = refuse_misconfigured_port()) return *refused;
  return run_event(read());
}

// Installs the agent-program and configuration-folder resolvers.
void install_resolvers();

}  // namespace tivra_ride1_hook
