#include "platform/host_figures.hpp"

#include <chrono>
#include <thread>

#include "platform/host_text.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {
namespace {

// A tool that hangs must not hold a reporting thread for good: each run
// has 5 s and its output is capped; a run past that reads as no figure.
std::optional<std::string> tool_output(std::vector<std::string> argv) {
  tivra_base::ProcessSpec proc;
  proc.argv = std::move(argv);
  proc.deadline = std::chrono::seconds(5);
  proc.stdout_cap = 1 << 20;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  return tivra_base::utf8::lossy_decode(ran->out);
}

std::optional<std::int64_t> sysctl_int(const char* name) {
  auto out = tool_output({"/usr/sbin/sysctl", "-n", name});
  if (!out) return std::nullopt;
  return host_text::parse_sysctl_int(*out);
}

}  // namespace

HostMemory host_memory() {
  HostMemory out;
  if (auto level = sysctl_int("kern.memorystatus_vm_pressure_level")) out.pressure = host_text::pressure_from_level(*level);
  if (auto installed = sysctl_int("hw.memsize"); installed && *installed > 0) {
    if (auto vm = tool_output({"/usr/bin/vm_stat"})) {
      if (auto used = host_text::vm_stat_used_bytes(*vm)) {
        out.installed_bytes = static_cast<std::uint64_t>(*installed);
        out.used_bytes = *used;
      }
    }
  }
  if (auto swap = tool_output({"/usr/sbin/sysctl", "-n", "vm.swapusage"})) out.swap_used_pct = host_text::swapusage_used_pct(*swap);
  return out;
}

std::optional<std::int64_t> host_process_count() {
  auto out = tool_output({"/bin/ps", "-A", "-o", "pid="});
  if (!out) return std::nullopt;
  return host_text::count_nonblank_lines(*out);
}

std::optional<std::int64_t> host_boot_time() {
  auto out = tool_output({"/usr/sbin/sysctl", "-n", "kern.boottime"});
  if (!out) return std::nullopt;
  auto secs = host_text::boottime_seconds(*out);
  if (!secs || *secs > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*secs);
}

unsigned host_cpu_count() {
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? hc : 1;
}

}  // namespace platform
