#include "onboarding/report.hpp"

namespace onboarding {

tivra_base::Json to_json(const OnboardingReport& report) {
  using tivra_base::Json;
  Json steps = Json::array();
  for (const auto& s : report.steps) {
    Json outcome = Json::object();
    switch (s.outcome.kind) {
      case StepOutcome::Kind::Reused:
        outcome["outcome"] = "reused";
        outcome["detail"] = s.outcome.text;
        break;
      case StepOutcome::Kind::Installed:
        outcome["outcome"] = "installed";
        outcome["detail"] = s.outcome.text;
        break;
      case StepOutcome::Kind::Failed:
        outcome["outcome"] = "failed";
        outcome["error"] = s.outcome.text;
        break;
    }
    Json step = Json::object();
    step["step"] = s.step;
    step["outcome"] = outcome;
    steps.push_back(step);
  }
  Json j = Json::object();
  j["steps"] = steps;
  j["ready"] = report.ready;
  return j;
}

}  // namespace onboarding
