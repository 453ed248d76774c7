#pragma once
// The desktop program's standard output and standard error go to
// $HOME/Library/Logs/tivra-trace.log, appended to, one boot line per start.
// The log is capped (tivra_base::cap_output_log): past its cap it becomes
// tivra-trace.log.1 and a new file starts; repeated lines are folded.
#include <ctime>
#include <string>

namespace tivra_desktop {

// "=== [tivra] boot pid=N time=SystemTime { tv_sec: S, tv_nsec: NS } ===";
// the log gets an empty line before it, between one boot and the next.
std::string boot_line(long pid, const timespec& now);

// Points standard output and standard error at the trace log and writes
// the boot line. Without a usable HOME, or when the folder or file cannot
// be made, does nothing (output stays on the inherited streams).
bool redirect_to_trace_log();

}  // namespace tivra_desktop
