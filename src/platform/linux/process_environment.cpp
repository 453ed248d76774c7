#include "platform/process_environment.hpp"

#include <climits>

#include "tivra_base/files.hpp"

namespace platform {

std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  // Readable by the process's own user only. What the kernel shows is the
  // block the process was started with (a program may move its variables
  // elsewhere, never into it); the kernel bounds it by the argument limit.
  const auto block = tivra_base::read_file("/proc/" + std::to_string(pid) + "/environ", 4 * 1024 * 1024, true);
  if (!block) return std::nullopt;
  return environment_block_value(*block, name);
}

}  // namespace platform
