#pragma once
// Pure readers of the texts the host figures come from, kept apart from
// the code that runs the tools or opens the files so every one of them is
// tested on canned text on any system. macOS: `sysctl -n` values,
// `vm_stat`, `vm.swapusage`, `kern.boottime`, `ps -A -o pid=`. Linux:
// /proc/meminfo, /proc/pressure/memory, the btime line of /proc/stat.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host_text {

// ---- macOS tool output ----

// `sysctl -n` output: trimmed, a decimal signed 64-bit integer.
std::optional<std::int64_t> parse_sysctl_int(std::string_view text);
// kern.memorystatus_vm_pressure_level: 4 "critical", 2 "warn", else "normal".
std::string pressure_from_level(std::int64_t level);
// Used RAM from `vm_stat`: page size × (active + wired down + occupied by
// compressor); nothing without the active or wired-down counter.
std::optional<std::uint64_t> vm_stat_used_bytes(std::string_view text);
// The number after `label` in a `vm.swapusage` line, in megabytes.
std::optional<double> swap_number_mb(std::string_view text, std::string_view label);
// Used swap percentage (0..100, unrounded) from a `vm.swapusage` line.
std::optional<double> swapusage_used_pct(std::string_view text);
// Boot time in unix seconds from `kern.boottime` ("{ sec = N, usec = M } …").
std::optional<std::uint64_t> boottime_seconds(std::string_view text);
// Lines that are not blank (the process count of `ps -A -o pid=`).
std::int64_t count_nonblank_lines(std::string_view text);

// ---- Linux /proc text ----

struct MemInfo {
  std::optional<std::uint64_t> total_kib;
  std::optional<std::uint64_t> available_kib;
  std::optional<std::uint64_t> swap_total_kib;
  std::optional<std::uint64_t> swap_free_kib;
};
MemInfo parse_meminfo(std::string_view text);

// Pressure-stall figures of /proc/pressure/memory: the share (percent) of
// the last 10 s in which some, or all, runnable tasks waited for memory.
struct MemoryStall {
  std::optional<double> some_avg10;
  std::optional<double> full_avg10;
};
MemoryStall parse_pressure(std::string_view text);

// The kernel's memory-pressure level in the words of the macOS report.
// With stall figures: "critical" when all tasks stalled on memory for 10 %
// or more of the last 10 s (full avg10 >= 10), "warn" when some task
// stalled for 10 % or more (some avg10 >= 10), else "normal". Without them
// (a kernel without pressure-stall information): from the share of memory
// still available, "critical" below 5 %, "warn" below 15 %, else "normal".
// Nothing when neither source can be read.
std::optional<std::string> linux_pressure(const std::optional<MemoryStall>& stall, const MemInfo& mem);

// The btime line of /proc/stat (boot time in unix seconds).
std::optional<std::int64_t> parse_btime(std::string_view proc_stat);

}  // namespace platform::host_text
