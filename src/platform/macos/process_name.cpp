#include "platform/process_name.hpp"

#include <libproc.h>
#include <sys/proc_info.h>

#include <climits>

namespace platform {

std::optional<std::string> process_name(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  char name[2 * MAXCOMLEN + 1] = {};
  const int length = ::proc_name(static_cast<int>(pid), name, sizeof name);
  if (length <= 0) return std::nullopt;
  return std::string(name, static_cast<std::size_t>(length));
}

}  // namespace platform
