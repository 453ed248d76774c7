#pragma once
// Re-runs setup by itself when the computer comes back online after setup
// stopped for lack of a network.
#include <chrono>

namespace preflight {

// Starts the watcher once per process (later calls do nothing); none when
// TIVRA_PREFLIGHT_RESUME_DISABLED is present.
void spawn_connectivity_resume_watcher();

// The watcher's memory between ticks.
class ResumeState {
 public:
  // One tick: fires the setup rerun when setup is blocked by a network
  // failure and the computer is online, at most once per return to
  // online (a tick that finds nothing to resume, or the computer offline,
  // allows the next one); true when it fired. Never after uninstall; the
  // watcher's thread then ends.
  bool tick();

 private:
  bool armed_ = true;
};

}  // namespace preflight
