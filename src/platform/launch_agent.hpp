#pragma once
// Whether a per-user background job (a launch agent on macOS, a user
// service on Linux) is loaded. The probe is one child process with a 4 s
// deadline; a probe that cannot start, fails or times out counts as not
// loaded. Blocking: call it from the blocking pool.
#include <chrono>
#include <string>

namespace platform {

inline constexpr std::chrono::seconds kLaunchAgentProbeDeadline{4};

bool launch_agent_loaded(const std::string& label);

}  // namespace platform
