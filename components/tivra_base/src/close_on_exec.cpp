#include "tivra_base/close_on_exec.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tivra_base {

bool mark_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

int open_socket_close_on_exec(int domain, int type, int protocol) {
#ifdef SOCK_CLOEXEC
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
#else
  const int fd = ::socket(domain, type, protocol);
  if (fd >= 0 && !mark_close_on_exec(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
#endif
}

}  // namespace tivra_base
