#pragma once
// How much physical memory the machine has. Each operating system reads it
// its own way (macOS: `sysctl -n hw.memsize`; Linux: /proc/meminfo).
#include <cstdint>
#include <expected>
#include <string>

namespace platform {

// Total physical memory in bytes, or one line saying why it could not be
// read (for example "sysctl hw.memsize exited exit status: 1").
std::expected<std::uint64_t, std::string> host_total_ram_bytes();

}  // namespace platform
