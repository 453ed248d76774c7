#include "platform/host_memory.hpp"

#include <charconv>

#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {

std::expected<std::uint64_t, std::string> host_total_ram_bytes() {
  tivra_base::ProcessSpec proc;
  proc.argv = {"sysctl", "-n", "hw.memsize"};
  proc.deadline = std::chrono::seconds(10);
  auto run = tivra_base::run_process(proc);
  if (!run) return std::unexpected("sysctl hw.memsize spawn failed: " + run.error().message());
  if (!run->success()) return std::unexpected("sysctl hw.memsize exited " + run->status_text());
  auto text = tivra_base::utf8::trim(run->out);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t bytes = 0;
  auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (ec != std::errc() || next != text.data() + text.size() || text.empty())
    return std::unexpected("sysctl hw.memsize parse failed: invalid digit found in string");
  return bytes;
}

}  // namespace platform
