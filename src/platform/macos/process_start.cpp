#include "platform/process_start.hpp"

#include <libproc.h>
#include <sys/proc_info.h>

#include <climits>

namespace platform {

std::optional<std::int64_t> process_start_time(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  struct proc_bsdinfo info;
  if (::proc_pidinfo(static_cast<pid_t>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) !=
      static_cast<int>(sizeof info))
    return std::nullopt;
  return static_cast<std::int64_t>(info.pbi_start_tvsec);
}

}  // namespace platform
