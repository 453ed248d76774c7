// On Linux the job is a systemd user unit; "is-active" answers 0 only for
// a running unit.
#include "platform/launch_agent.hpp"

#include "tivra_base/process.hpp"

namespace platform {

bool launch_agent_loaded(const std::string& label) {
  tivra_base::ProcessSpec proc;
  // "--" keeps a label that starts with a dash from reading as an option.
  proc.argv = {"systemctl", "--user", "--quiet", "is-active", "--", label};
  proc.deadline = kLaunchAgentProbeDeadline;
  proc.stdout_cap = 64 * 1024;
  proc.stderr_cap = 64 * 1024;
  auto ran = tivra_base::run_process(proc);
  return ran && ran->success();
}

}  // namespace platform
