#include "platform/process_name.hpp"

#include <climits>

#include "tivra_base/files.hpp"

namespace platform {

std::optional<std::string> process_name(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  // Readable for every process, whoever runs it.
  const auto read = tivra_base::read_file("/proc/" + std::to_string(pid) + "/comm", 256, true);
  if (!read || read->empty()) return std::nullopt;
  return read->substr(0, read->find('\n'));
}

}  // namespace platform
