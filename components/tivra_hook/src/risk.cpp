// The hook's view of the shared risk classifier. Until that unit is linked
// here a small stand-in fills the view from the tool name and its obvious
// target; nothing in the hook's decisions depends on these words, only the
// log and the card texts.
#include "tivra_hook/risk.hpp"

#include "tivra_base/utf8.hpp"

namespace tivra_ride1_hook {

RiskView classify_risk(const std::string& tool_name, const tivra_base::Json& tool_input) {
  RiskView risk;
  auto text = [&](const char* key) { return tivra_base::get_string(tool_input, key).value_or(""); };
  if (tool_name == "Bash") {
    risk.target = std::string(tivra_base::utf8::trim(text("command")));
    risk.risk_class = "unknown";
    risk.blast = "single repo";
    risk.action_label = std::string(tivra_base::utf8::trim(text("description")));
  } else if (tool_name == "Read" || tool_name == "Glob" || tool_name == "Grep" || tool_name == "LS") {
    risk.target = text("file_path").empty() ? text("pattern") : text("file_path");
    risk.risk_class = "read-only";
    risk.blast = "none";
    risk.reversibility = "This can be undone.";
    risk.action_label = "Look at files on your Mac";
  } else if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit") {
    risk.target = text("file_path").empty() ? text("notebook_path") : text("file_path");
    risk.risk_class = "write-local";
    risk.blast = "single file";
    risk.reversibility = "This can be undone.";
    risk.action_label = "Change a file on your Mac";
  } else {
    risk.risk_class = "unknown";
    risk.blast = "single repo";
  }
  return risk;
}

}  // namespace tivra_ride1_hook
