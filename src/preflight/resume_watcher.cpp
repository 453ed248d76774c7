#include "preflight/resume_watcher.hpp"

#include <mutex>
#include <thread>

#include "preflight/network.hpp"
#include "setup_clock/limits.hpp"
#include "setup_status/setup_status.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"

namespace preflight {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 30s;

std::mutex started_mutex;
bool started = false;  // RESUME_STARTED

}  // namespace

bool ResumeState::tick() {
  if (supervision::uninstalled()) return false;
  // Nothing to resume, or offline still: the next return to online may
  // fire again.
  if (!setup_status::offline_blocker_pending() || !online()) {
    armed_ = true;
    return false;
  }
  // Online, and this return to online has had its rerun already: a setup
  // that fails again while the probe says online must not rerun for ever.
  if (!armed_) return false;
  armed_ = false;
  tivra_base::log_line(
      "[tivra-preflight] connectivity restored while setup was offline-blocked \u2014 re-running setup");
  // Setup runs are serialised: a tick during a slow run only asks for one
  // follow-up run, never a pile of runs.
  setup_status::trigger_rerun();
  return true;
}

void spawn_connectivity_resume_watcher() {
  if (tivra_base::env_is_set("TIVRA_PREFLIGHT_RESUME_DISABLED")) return;
  {
    std::lock_guard lock(started_mutex);
    if (started) return;
    started = true;
  }
  tivra_base::start_detached_thread("tivra-resume", [] {
    ResumeState state;
    while (!supervision::uninstalled()) {
      std::this_thread::sleep_for(setup_clock::limit(kTick));
      state.tick();
    }
    tivra_base::log_line("[tivra-preflight] Tivra was uninstalled \u2014 connectivity-resume watcher stops");
  });
}

}  // namespace preflight
