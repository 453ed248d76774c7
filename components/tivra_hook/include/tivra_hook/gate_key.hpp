#pragma once
// The gate key names one concrete action so an approval given on the phone
// is found again when the agent retries the same action: "hook:" and the
// first 16 hex digits of SHA-256 over the key input.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace tivra_ride1_hook::gate_key {

// The shell call's arguments its key leaves out: its line is keyed whole,
// and its label, time limit, running in the background and folder change
// nothing of what it does. Every other argument is keyed (and shown).
inline constexpr std::array<std::string_view, 5> kShellCallUnkeyedFields{"command", "description", "timeout",
                                                                         "run_in_background", "cwd"};

// The text that is hashed (exposed for tests and diagnostics).
std::string key_input(const std::string& tool_name, const std::optional<std::string>& command,
                      const std::optional<std::string>& description, const std::string& tier,
                      const tivra_base::Json* tool_input);

std::string gate_key_for_action(const std::string& tool_name, const std::optional<std::string>& command,
                                const std::optional<std::string>& description, const std::string& tier,
                                const tivra_base::Json* tool_input);

}  // namespace tivra_ride1_hook::gate_key
