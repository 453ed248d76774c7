#include "window/launch_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tivra_base/process.hpp"

namespace window {
namespace {

bool same_open_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

LaunchOutput LaunchOutput::keep_standard_output() {
  return LaunchOutput(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
}

LaunchOutput::LaunchOutput(LaunchOutput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LaunchOutput& LaunchOutput::operator=(LaunchOutput&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LaunchOutput::~LaunchOutput() {
  if (fd_ >= 0) ::close(fd_);
}

bool LaunchOutput::is_terminal() const { return fd_ >= 0 && ::isatty(fd_) == 1; }

void LaunchOutput::write(std::string_view text) const {
  if (fd_ < 0 || same_open_file(fd_, STDERR_FILENO)) return;
  while (!text.empty()) {
    const long n = tivra_base::write_to_pipe(fd_, text);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace window
