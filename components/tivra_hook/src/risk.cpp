// The hook's view of the shared risk classifier's result.
#include "tivra_hook/risk.hpp"

#include "tivra_risk_classifier/classify.hpp"

namespace tivra_ride1_hook {

RiskView classify_risk(const std::string& tool_name, const tivra_base::Json& tool_input,
                       const std::optional<std::string>& call_folder) {
  auto risk = tivra_risk_classifier::classify_tool(
      tool_name, tool_input, call_folder ? std::optional<std::string_view>(*call_folder) : std::nullopt);
  return RiskView{std::move(risk.intent), std::move(risk.risk_class), std::move(risk.blast), std::move(risk.target),
                  std::move(risk.reversibility_claim)};
}

}  // namespace tivra_ride1_hook
