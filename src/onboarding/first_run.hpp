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
#include <string_view>

#include "onboarding/report.hpp"
#include "setup_failure/failure.hpp"
#include "setup_failure/quit_stop.hpp"

namespace onboarding {

struct Step {
  std::string name;
  std::function<std::optional<std::string>()> detect;
  std::function<std::expected<std::string, setup_failure::Failure>()> install;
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

// What every setup entry answers once the program was uninstalled: a run
// would install again what the uninstall removed.
inline constexpr std::string_view UNINSTALLED_REFUSAL =
    "Tivra was uninstalled \u2014 setup stays off until you open Tivra again";

// What a run says, once, when the program's quit cut it short (it then
// records no step and names none as failed), and what every caller of a
// run that the quit stopped or refused gets.
inline constexpr std::string_view QUIT_STOP = setup_failure::SETUP_STOPPED_TEXT;

// A run's report, or the refusal after uninstall or at the quit.
using RunResult = std::expected<OnboardingReport, std::string>;
using ReportSink = std::function<void(const RunResult& result)>;

// Runs are serialised (setup steps share install folders and .claude.json).
// With no run going, this call runs one on the calling thread, then the
// one follow-up asked for meanwhile (if any), and returns after them. A
// call that arrives during a run only records the follow-up and returns
// at once; its `done` gets the follow-up's report later, from the running
// thread. Every caller arriving during one run shares that one follow-up.
// After uninstall nothing runs and `done` gets UNINSTALLED_REFUSAL; once
// the program quits nothing starts and a run going stops, and `done` gets
// QUIT_STOP.
// `resource_dir` is the application's resource folder (the memory
// server's packed sources), when the window shell can tell.
void run_or_follow(const ProgressSink& progress, const std::optional<std::filesystem::path>& resource_dir,
                   ReportSink done);

// run_or_follow, waiting for the report of the run that covers this call.
RunResult run_first_run_setup(const ProgressSink& progress,
                              const std::optional<std::filesystem::path>& resource_dir = std::nullopt);

namespace testing {
// How many runs have started since the process began.
unsigned runs_started();
// Whether a follow-up run is recorded, and how many callers wait for its
// report.
bool follow_up_pending();
unsigned waiting_callers();
}  // namespace testing

}  // namespace onboarding
