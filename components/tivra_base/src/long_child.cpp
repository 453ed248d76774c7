#include "tivra_base/long_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "tivra_base/files.hpp"

extern char** environ;

namespace tivra_base {
namespace {

std::expected<pid_t, ProcessError> spawn_with_null_stdin(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(ProcessError{"empty command"});
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(ProcessError{errno_text(rc)});
  return pid;
}

// Closes every descriptor from 3 up except `keep`; async-signal-safe.
void close_descriptors_except(int keep, long max_fd) {
#ifdef SYS_close_range
  const bool below = keep <= 3 || ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0;
  if (below && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) return;
#endif
  for (int fd = 3; fd < max_fd; ++fd)
    if (fd != keep) ::close(fd);
}

}  // namespace

LongChild::LongChild(LongChild&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}

LongChild& LongChild::operator=(LongChild&& o) noexcept {
  if (this != &o) {
    kill_and_wait();
    pid_ = std::exchange(o.pid_, -1);
  }
  return *this;
}

LongChild::~LongChild() { kill_and_wait(); }

bool LongChild::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) pid_ = -1;  // exited and reaped
  return false;
}

void LongChild::kill_and_wait() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<LongChild, ProcessError> spawn_long_child(const std::vector<std::string>& argv) {
  auto pid = spawn_with_null_stdin(argv);
  if (!pid) return std::unexpected(pid.error());
  return LongChild(*pid);
}

std::expected<void, ProcessError> spawn_detached(const std::vector<std::string>& argv,
                                                 const std::vector<std::pair<std::string, std::string>>& extra_env) {
  if (argv.empty()) return std::unexpected(ProcessError{"empty command"});
  // Double fork: the intermediate exits at once and is reaped here; the
  // program is adopted by init. The error pipe reports a failed exec.
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(ProcessError{errno_text(errno)});
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Everything the child needs is built here: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra_env)
      replaced = replaced || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return std::unexpected(ProcessError{errno_text(e)});
  }
  if (mid == 0) {
    ::setsid();
    pid_t grand = ::fork();
    if (grand != 0) ::_exit(grand < 0 ? 127 : 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // Descriptors opened without close-on-exec (by libraries, sockets,
    // pipes) must not live on in a program that outlives this process.
    close_descriptors_except(err_pipe[1], max_fd);
    environ = envp.data();
    ::execvp(args[0], args.data());
    int e = errno;
    (void)!::write(err_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  ssize_t n;
  while ((n = ::read(err_pipe[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  ::close(err_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) return std::unexpected(ProcessError{errno_text(exec_errno)});
  return {};
}

}  // namespace tivra_base
