#include "platform/process_cwd.hpp"

#include <climits>
#include <filesystem>
#include <system_error>

namespace platform {

std::optional<std::string> process_cwd(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  // A deleted folder reads as "/path (deleted)"; it still names where the
  // agent was started, which is what the project folder is keyed by.
  if (ec || !target.is_absolute()) return std::nullopt;
  return target.string();
}

}  // namespace platform
