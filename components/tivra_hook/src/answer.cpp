#include "tivra_hook/answer.hpp"

#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"

namespace tivra_ride1_hook {

std::atomic<bool> CATASTROPHE_ACTIVE{false};

std::string HookAnswer::line() const {
  tivra_base::Json out = tivra_base::Json::object();
  switch (kind) {
    case Kind::None:
      return {};
    case Kind::PreToolUse: {
      tivra_base::Json inner = tivra_base::Json::object();
      inner["hookEventName"] = "PreToolUse";
      inner["permissionDecision"] = decision;
      inner["permissionDecisionReason"] = reason;
      out["hookSpecificOutput"] = std::move(inner);
      break;
    }
    case Kind::PromptBlock:
      out["decision"] = "block";
      out["reason"] = reason;
      break;
  }
  return tivra_base::dump_compact(out);
}

HookAnswer decide(std::string decision, std::string reason) {
  return HookAnswer{HookAnswer::Kind::PreToolUse, std::move(decision), std::move(reason)};
}

HookAnswer suppress_prompt_with_confirmation(std::string reason) {
  return HookAnswer{HookAnswer::Kind::PromptBlock, {}, std::move(reason)};
}

HookAnswer no_answer() { return HookAnswer{}; }

void diag(std::string_view text) { tivra_base::log_line(std::string("[tivra-ride1-hook] ").append(text)); }

}  // namespace tivra_ride1_hook
