#pragma once
// The risk of one tool call as the hook reads it: the fields of the shared
// risk classifier's result that cards, logs and audits use.
#include <optional>
#include <string>

#include "tivra_base/json.hpp"

namespace tivra_ride1_hook {

struct RiskView {
  std::string action_label;   // short plain-English description, possibly empty
  std::string risk_class;     // "read-only", "write-local", "destructive", "external", or another word
  std::string blast;          // "none", "single file", "single repo", "whole system", "external recipient"
  std::string target;         // what the call acts on
  std::string reversibility;  // "This can be undone.", "This can't be undone." or empty
};

// `call_folder`: the folder the call runs in when its input names none.
RiskView classify_risk(const std::string& tool_name, const tivra_base::Json& tool_input,
                       const std::optional<std::string>& call_folder = std::nullopt);

}  // namespace tivra_ride1_hook
