#pragma once
// Setup work the program's quit cuts short (a setup run, the agent's daily
// update) is named once in the trace log, "[tivra-setup] setup stopped:
// Tivra is quitting", and never as a failure. The quit says it, for the
// work in progress as it begins: the process may end before that work
// reaches its next edge, since a probe or a download waits on the network,
// not on a child the stop can end. Work that meets the quit at an edge of
// its own says it too; either way the line is written once per process.
#include <string_view>

namespace setup_failure {

// What every caller of a setup run that the quit stopped or refused gets.
inline constexpr std::string_view SETUP_STOPPED_TEXT = "setup stopped: Tivra is quitting";

// Held for as long as one piece of setup work runs.
class SetupWorkInProgress {
 public:
  SetupWorkInProgress();
  ~SetupWorkInProgress();
  SetupWorkInProgress(const SetupWorkInProgress&) = delete;
  SetupWorkInProgress& operator=(const SetupWorkInProgress&) = delete;
};

// The quit begins: writes the line when any setup work is in progress.
void stop_setup_for_quit();

// Setup work found at an edge of its own that the quit stopped it: writes
// the line unless it was written already.
void say_setup_stopped_by_quit();

}  // namespace setup_failure
