#include "platform/sleep_settings.hpp"

#include <chrono>

#include "tivra_base/process.hpp"

namespace platform {

std::optional<SleepSettingsOutput> read_sleep_settings() {
  tivra_base::ProcessSpec proc;
  proc.argv = {"/usr/bin/pmset", "-g", "custom"};
  proc.deadline = std::chrono::seconds(10);
  SleepSettingsOutput out;
  auto r = tivra_base::run_process(proc);
  if (!r) {
    out.error = r.error().text;
    return out;
  }
  out.started = true;
  out.success = r->success();
  out.status_text = r->status_text();
  out.out = r->out;
  return out;
}

}  // namespace platform
