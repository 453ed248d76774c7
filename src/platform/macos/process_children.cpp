#include "platform/process_children.hpp"

#include <libproc.h>

#include <climits>
#include <vector>

namespace platform {

std::optional<bool> process_has_children(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  std::vector<pid_t> children(256);
  const int bytes = proc_listchildpids(static_cast<pid_t>(pid), children.data(),
                                       static_cast<int>(children.size() * sizeof(pid_t)));
  if (bytes < 0) return std::nullopt;
  return bytes > 0;
}

}  // namespace platform
