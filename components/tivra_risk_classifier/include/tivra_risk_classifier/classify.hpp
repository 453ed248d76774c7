#pragma once
// From a tool call to its `RiskResult`. Pure apart from reading HOME, the
// process's working folder and file metadata; never fails; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tivra_base/json.hpp"
#include "tivra_risk_classifier/risk_result.hpp"

namespace tivra_risk_classifier {

// Any tool: the name (exact, case-sensitive) and its JSON input.
RiskResult classify_tool(std::string_view tool_name, const tivra_base::Json& tool_input);
// The same, with the folder the call runs in when its input names none.
RiskResult classify_tool(std::string_view tool_name, const tivra_base::Json& tool_input,
                         std::optional<std::string_view> call_folder);

// A shell command line, with the folder it runs in when known.
RiskResult classify_bash(std::string_view command, std::optional<std::string_view> cwd);

// One simple command, with the card target and working folder.
RiskResult classify_single_command(std::string_view command, std::string_view target,
                                   std::optional<std::string_view> cwd);

// Where a recursive delete reaches: the blast word and whether it is whole-system.
std::pair<std::string, bool> rm_recursive_blast(std::string_view command, std::optional<std::string_view> cwd);

}  // namespace tivra_risk_classifier
