#pragma once
// The owner's break-glass override: a marker file younger than 24 hours
// lets every non-catastrophic call through without a card. Armed and
// disarmed from the agent's chat by fixed phrases; every use is audited.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tivra_base/json.hpp"
#include "tivra_hook/answer.hpp"

namespace tivra_ride1_hook {

inline constexpr std::int64_t kBreakGlassTtlSecs = 86'400;

std::optional<std::filesystem::path> owner_override_path();
bool owner_break_glass_active(const tivra_base::Json& event);
std::expected<void, std::string> arm_owner_override();
// True when a marker was removed.
std::expected<bool, std::string> disarm_owner_override();
void audit_owner_override(const std::string& event_word, const std::string& tool_name, const std::string& target,
                          const std::string& class_word);
void audit_chat_arming(const std::string& event_word, const std::string& phrase);

// A sub-agent's event: non-null `agent_id`, or else non-null `agentId`.
bool is_sub_agent_event(const tivra_base::Json& event);

// The prompt answer when the prompt is a break-glass phrase; nothing
// otherwise (the prompt goes on to the model).
std::optional<HookAnswer> handle_user_prompt_submit(const tivra_base::Json& event);

}  // namespace tivra_ride1_hook
