#pragma once
// First-run setup: checks the computer, makes sure Python and tmux exist,
// finds, adopts or installs the agent's program, reports its sign-in,
// checks the memory server and provisions the gated configuration folder.
// Every step yields a result; a failed step never stops the run.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "onboarding/report.hpp"

namespace onboarding {

struct Step {
  std::string name;
  std::function<std::optional<std::string>()> detect;
  std::function<std::expected<std::string, std::string>()> install;
};

// Receives each progress line ("tivra: …", installer lines); called from
// the running thread.
using ProgressSink = std::function<void(const std::string& line)>;

bool first_run_done();
Step python_step();
Step tmux_step();
StepResult run_step(const Step& step);
// Python then tmux; writes the first-run marker when both are usable.
OnboardingReport run_core_first_run();

// One full run, blocking. Runs are serialised: a call made while a run is
// going on waits for one follow-up run (shared by every such caller) and
// returns its report.
// `resource_dir` is the application's resource folder (the memory
// server's packed sources), when the window shell can tell.
OnboardingReport run_first_run_setup(const ProgressSink& progress,
                                     const std::optional<std::filesystem::path>& resource_dir = std::nullopt);

namespace testing {
// How many runs have started since the process began.
unsigned runs_started();
// Callers waiting for a follow-up run.
unsigned waiting_callers();
}  // namespace testing

}  // namespace onboarding
