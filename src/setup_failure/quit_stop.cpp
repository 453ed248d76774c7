#include "setup_failure/quit_stop.hpp"

#include <mutex>
#include <string>

#include "tivra_base/log.hpp"

namespace setup_failure {
namespace {

struct QuitStopState {
  std::mutex mutex;
  unsigned in_progress = 0;
  bool said = false;
};

// Never freed: setup threads may still end while the process exits.
QuitStopState& quit_stop_state() {
  static auto* state = new QuitStopState;
  return *state;
}

// Under the state's lock.
void say_setup_stopped_locked(QuitStopState& s) {
  if (s.said) return;
  s.said = true;
  tivra_base::log_line("[tivra-setup] " + std::string(SETUP_STOPPED_TEXT));
}

}  // namespace

SetupWorkInProgress::SetupWorkInProgress() {
  auto& s = quit_stop_state();
  std::lock_guard lock(s.mutex);
  ++s.in_progress;
}

SetupWorkInProgress::~SetupWorkInProgress() {
  auto& s = quit_stop_state();
  std::lock_guard lock(s.mutex);
  --s.in_progress;
}

void stop_setup_for_quit() {
  auto& s = quit_stop_state();
  std::lock_guard lock(s.mutex);
  if (s.in_progress > 0) say_setup_stopped_locked(s);
}

void say_setup_stopped_by_quit() {
  auto& s = quit_stop_state();
  std::lock_guard lock(s.mutex);
  say_setup_stopped_locked(s);
}

}  // namespace setup_failure
