#pragma once
// Whether the kernel reports critical memory pressure, for the runaway
// watcher's hard signal. macOS asks sysctl (kern.memorystatus_vm_pressure_level
// above 3, else kern.memorystatus_level below 6). Linux reads
// /proc/pressure/memory: critical when every runnable task stalled on memory
// for 10 % or more of the last 10 seconds ("full avg10" >= 10), the same
// threshold the health report calls "critical". Nothing when the value
// cannot be read (no pressure-stall support, sysctl missing).
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct KernelPressure {
  std::optional<bool> critical;  // none: unreadable
  std::string detail;            // why it is unreadable, for the log
};

KernelPressure kernel_memory_pressure();

// The runaway watcher's lines when the value cannot be read: the first
// time in the process, and every later time. They name what was tried.
std::string_view pressure_unreadable_first_line();
std::string_view pressure_unreadable_again_line();

}  // namespace platform
