#pragma once
// Re-runs setup by itself when the computer comes back online after setup
// stopped for lack of a network.
#include <chrono>

namespace preflight {

// Starts the watcher once per process (later calls do nothing); none when
// TIVRA_PREFLIGHT_RESUME_DISABLED is present.
void spawn_connectivity_resume_watcher();

// One tick: fires the setup rerun when an offline blocker is pending and
// the computer is online; true when it fired. Never after uninstall; the
// watcher's thread then ends.
bool resume_tick();

}  // namespace preflight
