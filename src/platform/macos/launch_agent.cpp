// On macOS launchd answers "list <label>" with status 0 only for a loaded
// job.
#include "platform/launch_agent.hpp"

#include "tivra_base/process.hpp"

namespace platform {

bool launch_agent_loaded(const std::string& label) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"launchctl", "list", label};
  proc.deadline = kLaunchAgentProbeDeadline;
  proc.stdout_cap = 64 * 1024;
  proc.stderr_cap = 64 * 1024;
  auto ran = tivra_base::run_process(proc);
  return ran && ran->success();
}

}  // namespace platform
