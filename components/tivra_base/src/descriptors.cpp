#include "descriptors.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace tivra_base::detail {

void close_descriptors_except(int keep, long max_fd) {
#ifdef SYS_close_range
  const bool below = keep <= 3 || ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0;
  if (below && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) return;
#endif
  for (int fd = 3; fd < max_fd; ++fd)
    if (fd != keep) ::close(fd);
}

}  // namespace tivra_base::detail
