#include "platform/host_figures.hpp"

#include <dirent.h>
#include <sched.h>

#include <cctype>
#include <memory>
#include <thread>

#include "platform/host_text.hpp"
#include "tivra_base/files.hpp"

namespace platform {
namespace {

std::optional<std::string> read_proc(const char* path) {
  auto text = tivra_base::read_file(path, 1 << 20, true);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

HostMemory host_memory() {
  HostMemory out;
  host_text::MemInfo mem;
  if (auto text = read_proc("/proc/meminfo")) mem = host_text::parse_meminfo(*text);
  std::optional<host_text::MemoryStall> stall;
  if (auto text = read_proc("/proc/pressure/memory")) stall = host_text::parse_pressure(*text);
  out.pressure = host_text::linux_pressure(stall, mem);
  if (mem.total_kib && *mem.total_kib > 0 && mem.available_kib) {
    out.installed_bytes = *mem.total_kib * 1024;
    // In use: what the kernel could not hand to a new program without
    // swapping (total minus available), the nearest match to the macOS
    // active + wired + compressed figure.
    const std::uint64_t avail = std::min(*mem.available_kib, *mem.total_kib);
    out.used_bytes = (*mem.total_kib - avail) * 1024;
  }
  if (mem.swap_total_kib && mem.swap_free_kib) {
    if (*mem.swap_total_kib == 0) {
      out.swap_used_pct = 0.0;
    } else {
      const double total = static_cast<double>(*mem.swap_total_kib);
      const double used = total - static_cast<double>(std::min(*mem.swap_free_kib, *mem.swap_total_kib));
      out.swap_used_pct = used / total * 100.0;
    }
  }
  return out;
}

std::optional<std::int64_t> host_process_count() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return std::nullopt;
  std::int64_t n = 0;
  while (dirent* e = readdir(dir.get())) {
    const char* name = e->d_name;
    if (!*name) continue;
    bool digits = true;
    for (const char* c = name; *c; ++c)
      if (!std::isdigit(static_cast<unsigned char>(*c))) {
        digits = false;
        break;
      }
    if (digits) ++n;
  }
  return n;
}

std::optional<std::int64_t> host_boot_time() {
  auto text = read_proc("/proc/stat");
  if (!text) return std::nullopt;
  return host_text::parse_btime(*text);
}

unsigned host_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? hc : 1;
}

}  // namespace platform
