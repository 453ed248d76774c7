#include "platform/host_memory.hpp"

#include <charconv>

#include "tivra_base/files.hpp"

namespace platform {

std::expected<std::uint64_t, std::string> host_total_ram_bytes() {
  auto text = tivra_base::read_file("/proc/meminfo", 1024 * 1024);
  if (!text) return std::unexpected("/proc/meminfo read failed: " + text.error().message());
  // "MemTotal:       16318480 kB"
  const auto at = text->find("MemTotal:");
  if (at == std::string::npos) return std::unexpected(std::string("/proc/meminfo parse failed: no MemTotal line"));
  const char* p = text->data() + at + 9;
  const char* end = text->data() + text->size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  std::uint64_t kib = 0;
  auto [next, ec] = std::from_chars(p, end, kib);
  if (ec != std::errc() || next == p)
    return std::unexpected(std::string("/proc/meminfo parse failed: MemTotal is not a number"));
  if (kib > UINT64_MAX / 1024) return std::unexpected(std::string("/proc/meminfo parse failed: MemTotal too large"));
  return kib * 1024;
}

}  // namespace platform
