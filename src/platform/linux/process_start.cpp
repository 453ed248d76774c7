#include "platform/process_start.hpp"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <string>

#include "platform/host_figures.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {

std::optional<std::int64_t> process_start_time(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  const auto read = tivra_base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096, true);
  if (!read) return std::nullopt;
  // "pid (comm) state ppid … starttime": the name may hold spaces and
  // parentheses, so the fields are counted after its last ')'. The start
  // is the 22nd field, in clock ticks since the boot.
  const std::string stat = read->substr(0, read->find('\n'));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const auto words = tivra_base::utf8::split_whitespace(std::string_view(stat).substr(close + 1));
  if (words.size() < 20) return std::nullopt;
  std::int64_t ticks = 0;
  const auto w = words[19];
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), ticks);
  if (ec != std::errc{} || end != w.data() + w.size() || ticks < 0) return std::nullopt;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  const auto boot = host_boot_time();
  if (per_second <= 0 || !boot) return std::nullopt;
  return *boot + ticks / per_second;
}

}  // namespace platform
