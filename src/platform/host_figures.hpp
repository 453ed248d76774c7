#pragma once
// The figures of this computer that the health reports show: memory
// pressure, RAM and swap use, the process count and the boot time. macOS
// asks its tools (sysctl, vm_stat, ps, each under a deadline); Linux reads
// /proc. Every figure that cannot be read is nothing.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct HostMemory {
  std::optional<std::string> pressure;         // "critical", "warn" or "normal"
  std::optional<std::uint64_t> installed_bytes;
  std::optional<std::uint64_t> used_bytes;     // only with installed_bytes
  std::optional<double> swap_used_pct;         // 0..100, unrounded
};

HostMemory host_memory();
std::optional<std::int64_t> host_process_count();
// Unix seconds of the last boot.
std::optional<std::int64_t> host_boot_time();
// Processors this program may run on; 1 when that cannot be determined.
unsigned host_cpu_count();

}  // namespace platform
