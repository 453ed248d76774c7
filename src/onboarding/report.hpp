#pragma once
// The result of one first-run setup run: each step reused, installed or
// failed, in the order the steps ran.
#include <string>
#include <vector>

#include "setup_failure/failure.hpp"
#include "tivra_base/json.hpp"

namespace onboarding {

struct StepOutcome {
  enum class Kind { Reused, Installed, Failed };
  using Cause = setup_failure::Cause;
  Kind kind = Kind::Failed;
  std::string text;  // the detail, or the error when failed
  // Why a failed step failed, when the step knows; not part of the JSON.
  Cause cause = Cause::Unclassified;

  static StepOutcome reused(std::string t) { return {Kind::Reused, std::move(t), Cause::Unclassified}; }
  static StepOutcome installed(std::string t) { return {Kind::Installed, std::move(t), Cause::Unclassified}; }
  static StepOutcome failed(std::string t, Cause cause = Cause::Unclassified) {
    return {Kind::Failed, std::move(t), cause};
  }
  static StepOutcome failed(setup_failure::Failure f) { return {Kind::Failed, std::move(f.text), f.cause}; }
  bool operator==(const StepOutcome&) const = default;
};

struct StepResult {
  std::string step;
  StepOutcome outcome;
  bool operator==(const StepResult&) const = default;
};

struct OnboardingReport {
  std::vector<StepResult> steps;
  bool ready = false;
};

// {"steps":[{"step":…,"outcome":{"outcome":"reused","detail":…}}…],"ready":…}
tivra_base::Json to_json(const OnboardingReport& report);

}  // namespace onboarding
