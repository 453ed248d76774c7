// Relaunch on Linux: the desktop program starts its own executable again in
// a session of its own, and the new process waits for the old one to end
// before it claims the single-instance lock.
#include "platform/relaunch.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/program_path.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/long_child.hpp"

namespace platform {
namespace {

constexpr std::string_view DESKTOP_PROGRAM = "tivra-desktop";
constexpr auto WAIT_LIMIT = std::chrono::seconds(30);

// Gone, or a zombie waiting for its parent: either way it holds nothing.
bool ended(pid_t pid) {
  auto stat = tivra_base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z' ||
         (*stat)[close + 2] == 'X';
}

bool wait_for_end(pid_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WAIT_LIMIT).count()))) < 0 &&
           errno == EINTR) {
    }
    ::close(fd);
    return rc > 0;
  }
  if (errno == ESRCH) return true;
#endif
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> app_bundle_path() {
  // The installed program, also after an upgrade replaced the running one.
  auto exe = installed_program_path();
  if (!exe || exe->filename() != DESKTOP_PROGRAM) return std::nullopt;
  return *exe;
}

std::expected<void, std::string> open_application(const std::filesystem::path& bundle) {
  auto started = tivra_base::spawn_detached({bundle.string()}, {{RELAUNCH_AFTER_PID_VAR, std::to_string(::getpid())}});
  if (!started) return std::unexpected(started.error().text);
  return {};
}

void await_replaced_instance() {
  const char* raw = std::getenv(RELAUNCH_AFTER_PID_VAR);
  if (!raw) return;
  const std::string text = raw;
  // Children of this process are not replacements of anything.
  ::unsetenv(RELAUNCH_AFTER_PID_VAR);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 1 || pid == ::getpid()) return;
  tivra_base::logf("[tivra] supervision: relaunched \u2014 waiting for the previous instance (pid={}) to end", pid);
  if (!wait_for_end(pid))
    tivra_base::logf("[tivra] supervision: previous instance (pid={}) still running after 30s \u2014 starting anyway",
                     pid);
}

}  // namespace platform
