#include "platform/kernel_pressure.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/host_text.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"

namespace platform {
namespace {

std::optional<std::int64_t> sysctl_value(const std::string& name) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"sysctl", "-n", name};
  proc.deadline = std::chrono::seconds(4);
  proc.stdout_cap = 4096;
  auto ran = tivra_base::run_process(proc);
  if (!ran) {
    tivra_base::log_line("[tivra-ks-watcher] sysctl spawn failed for " + name + ": " + ran.error().message() +
                         " — kernel signal unavailable this tick");
    return std::nullopt;
  }
  if (!ran->success()) return std::nullopt;
  auto v = host_text::parse_sysctl_int(ran->out);
  if (!v || *v < 0) return std::nullopt;
  return v;
}

}  // namespace

KernelPressure kernel_memory_pressure() {
  if (auto level = sysctl_value("kern.memorystatus_vm_pressure_level")) return {*level > 3, {}};
  if (auto level = sysctl_value("kern.memorystatus_level")) return {*level < 6, {}};
  return {std::nullopt, "sysctl OIDs unreadable"};
}

std::string_view pressure_unreadable_first_line() {
  return "[tivra-ks-watcher] WARNING: kernel-pressure sysctl OID could not be resolved (tried "
         "kern.memorystatus_vm_pressure_level then kern.memorystatus_level). If this persists the OID is likely "
         "absent/unsupported on this macOS version \u2014 the HARD kernel-critical trip signal is UNAVAILABLE; the "
         "count/RSS soft signals still protect.";
}

std::string_view pressure_unreadable_again_line() {
  return "[tivra-ks-watcher] kernel-pressure sysctl unavailable this tick (treated as not-critical; soft signals "
         "carry)";
}

}  // namespace platform
