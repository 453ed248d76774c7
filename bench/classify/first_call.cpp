// Classifies one tool call in a fresh process and exits: the work the hook
// program does on each call of the agent, compiled patterns included.
#include <cstdio>
#include <string>

#include "tivra_classifier/classifier.hpp"
#include "tivra_risk_classifier/classify.hpp"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "npm run build && git status";
  const tivra_base::Json input = {{"command", command}};
  const auto [verdict, reason] = tivra_classifier::classifier::classify_with_trust(
      "Bash", input, "", tivra_classifier::WorkspaceTrust::Trusted);
  const auto risk = tivra_risk_classifier::classify_tool("Bash", input);
  return static_cast<int>(verdict.tier) + (risk.intent.empty() ? 10 : 0) + (reason.empty() ? 20 : 0) >= 10;
}
