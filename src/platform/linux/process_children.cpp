#include "platform/process_children.hpp"

#include <charconv>
#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {
namespace {

// The parent pid in /proc/<pid>/stat: the fourth field, after the command
// name in parentheses (which may itself hold spaces and parentheses).
std::optional<std::int64_t> parent_of_stat(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest(stat);
  rest.remove_prefix(close + 1);
  const auto words = tivra_base::utf8::split_whitespace(rest);
  if (words.size() < 2) return std::nullopt;
  std::int64_t ppid = 0;
  const auto w = words[1];
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), ppid);
  if (ec != std::errc{} || end != w.data() + w.size()) return std::nullopt;
  return ppid;
}

}  // namespace

std::optional<bool> process_has_children(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists("/proc/" + std::to_string(pid), ec) || ec) return std::nullopt;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since the listing has no stat left to read.
    const auto read = tivra_base::read_file(it->path() / "stat", 4096, true);
    if (!read || read->empty()) continue;
    const std::string stat = read->substr(0, read->find('\n'));
    if (parent_of_stat(stat) == pid) return true;
  }
  return false;
}

}  // namespace platform
