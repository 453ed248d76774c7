#include "lib/trace_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_cap.hpp"

namespace tivra_desktop {

std::string boot_line(long pid, const timespec& now) {
  return fmt::format("=== [tivra] boot pid={} time=SystemTime {{ tv_sec: {}, tv_nsec: {} }} ===", pid,
                     static_cast<long long>(now.tv_sec), static_cast<long long>(now.tv_nsec));
}

bool redirect_to_trace_log() {
  // An empty HOME would put the log under the working folder; treat it as unset.
  auto home = tivra_base::env_non_empty("HOME");
  if (!home) return false;
  const std::filesystem::path dir = std::filesystem::path(*home) / "Library/Logs";
  if (!tivra_base::create_dirs(dir)) return false;
  const std::filesystem::path file = dir / "tivra-trace.log";
  // Kept to its cap: a log an earlier run filled starts anew here.
  (void)tivra_base::rotate_log_if_full(file, tivra_base::kLogCapBytes);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A log an earlier version left readable by others is narrowed.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  tivra_base::cap_output_log(file, tivra_base::kLogCapBytes);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tivra_base::log_line("");
  tivra_base::log_line(boot_line(static_cast<long>(::getpid()), now));
  return true;
}

}  // namespace tivra_desktop
