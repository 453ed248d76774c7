#pragma once
// The gate key names one concrete action so an approval given on the phone
// is found again when the agent retries the same action: "hook:" and the
// first 16 hex digits of SHA-256 over the key input.
#include <optional>
#include <string>

#include "tivra_base/json.hpp"

namespace tivra_ride1_hook::gate_key {

// The text that is hashed (exposed for tests and diagnostics).
std::string key_input(const std::string& tool_name, const std::optional<std::string>& command,
                      const std::optional<std::string>& description, const std::string& tier,
                      const tivra_base::Json* tool_input);

std::string gate_key_for_action(const std::string& tool_name, const std::optional<std::string>& command,
                                const std::optional<std::string>& description, const std::string& tier,
                                const tivra_base::Json* tool_input);

}  // namespace tivra_ride1_hook::gate_key
