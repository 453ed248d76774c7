#include "platform/kernel_pressure.hpp"

#include "platform/host_text.hpp"
#include "tivra_base/files.hpp"

namespace platform {

KernelPressure kernel_memory_pressure() {
  auto text = tivra_base::read_file("/proc/pressure/memory", 64 * 1024);
  if (!text) return {std::nullopt, "/proc/pressure/memory: " + text.error().message()};
  const auto stall = host_text::parse_pressure(*text);
  if (!stall.full_avg10) return {std::nullopt, "/proc/pressure/memory has no full avg10 figure"};
  return {*stall.full_avg10 >= 10.0, {}};
}

std::string_view pressure_unreadable_first_line() {
  return "[tivra-ks-watcher] WARNING: kernel memory-pressure value could not be read (tried /proc/pressure/memory). "
         "If this persists the kernel likely lacks pressure-stall information (CONFIG_PSI) \u2014 the HARD "
         "kernel-critical trip signal is UNAVAILABLE; the count/RSS soft signals still protect.";
}

std::string_view pressure_unreadable_again_line() {
  return "[tivra-ks-watcher] kernel-pressure value unavailable this tick (treated as not-critical; soft signals "
         "carry)";
}

}  // namespace platform
