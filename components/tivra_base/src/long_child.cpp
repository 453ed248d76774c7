#include "tivra_base/long_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "descriptors.hpp"
#include "fork_signals.hpp"
#include "tivra_base/child_spawn.hpp"
#include "tivra_base/files.hpp"

extern char** environ;

namespace tivra_base {
namespace {

// `input_fd` becomes the child's standard input; -1 gives it /dev/null.
// Output and error are this process's; nothing else of this process's
// reaches a child that is meant to outlive the call, neither the calling
// thread's blocked signals nor the signals this process ignores.
std::expected<pid_t, ProcessError> spawn_long_with_input(const std::vector<std::string>& argv, int input_fd) {
  if (argv.empty()) return std::unexpected(ProcessError{"empty command"});
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildSpawn spawn;
  if (input_fd >= 0)
    spawn.give(input_fd, 0);  // the copy on 0 loses close-on-exec
  else
    spawn.null_on(0, O_RDONLY);
  spawn.keep(1);
  spawn.keep(2);
  spawn.plain_signals();
  auto pid = spawn.spawn(argv[0], args.data(), environ, true);
  if (!pid) return std::unexpected(ProcessError{errno_text(pid.error())});
  return *pid;
}

// Every signal at its default and none blocked; async-signal-safe (a
// freshly forked child of a threaded process).
void detached_plain_signals(const sigset_t& no_signals) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int s = 1; s < NSIG; ++s) (void)::sigaction(s, &plain, nullptr);
  (void)::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
}

}  // namespace

LongChild::LongChild(LongChild&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), lifeline_(std::exchange(o.lifeline_, -1)) {}

LongChild& LongChild::operator=(LongChild&& o) noexcept {
  if (this != &o) {
    kill_and_wait();
    pid_ = std::exchange(o.pid_, -1);
    lifeline_ = std::exchange(o.lifeline_, -1);
  }
  return *this;
}

void LongChild::close_lifeline() {
  if (lifeline_ >= 0) ::close(lifeline_);
  lifeline_ = -1;
}

LongChild::~LongChild() { kill_and_wait(); }

bool LongChild::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) {  // exited and reaped
    pid_ = -1;
    close_lifeline();
  }
  return false;
}

void LongChild::kill_and_wait() {
  close_lifeline();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<LongChild, ProcessError> spawn_long_child(const std::vector<std::string>& argv, ChildInput input) {
  if (input == ChildInput::Null) {
    auto pid = spawn_long_with_input(argv, -1);
    if (!pid) return std::unexpected(pid.error());
    return LongChild(*pid, -1);
  }
  // Both ends close on exec: no other child of this process ever holds the
  // writing end, so only this process's end keeps the pipe open.
  int lifeline[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return std::unexpected(ProcessError{errno_text(errno)});
  auto pid = spawn_long_with_input(argv, lifeline[0]);
  ::close(lifeline[0]);
  if (!pid) {
    ::close(lifeline[1]);
    return std::unexpected(pid.error());
  }
  return LongChild(*pid, lifeline[1]);
}

std::expected<void, ProcessError> spawn_detached(const std::vector<std::string>& argv,
                                                 const std::vector<std::pair<std::string, std::string>>& extra_env,
                                                 DetachedOutput output) {
  return detail::spawn_detached_with(::fork, argv, extra_env, output);
}

std::expected<void, ProcessError> detail::spawn_detached_with(
    DetachedFork second_fork, const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& extra_env, DetachedOutput output) {
  if (argv.empty()) return std::unexpected(ProcessError{"empty command"});
  // Double fork: the intermediate exits at once and is reaped here; the
  // program is adopted by init. The error pipe reports a failed second
  // fork or exec, and the intermediate's status a failure it could not
  // report: only a clean exit with nothing on the pipe is a start.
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
  sigset_t no_signals;
  sigemptyset(&no_signals);
  detail::SignalsBlockedAcrossFork blocked;
  pid_t mid = ::fork();
  if (mid != 0) blocked.restore();
  if (mid < 0) {
    int e = errno;
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return std::unexpected(ProcessError{errno_text(e)});
  }
  if (mid == 0) {
    ::setsid();
    pid_t grand = second_fork();
    if (grand < 0) {
      int e = errno;
      (void)!::write(err_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    if (grand != 0) ::_exit(0);
    const bool discard = output == DetachedOutput::Discarded;
    int devnull = ::open("/dev/null", discard ? O_RDWR : O_RDONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      if (discard) ::dup2(devnull, 1), ::dup2(devnull, 2);
    }
    // Descriptors opened without close-on-exec (by libraries, sockets,
    // pipes) must not live on in a program that outlives this process.
    detail::close_descriptors_except(err_pipe[1], max_fd);
    // Started as the one spawner starts its children: the forking thread's
    // blocked signals and this process's ignored ones (GLib's SIGPIPE) are
    // not the program's. Every signal has stayed blocked since the fork, so
    // none ran a handler of this process here; the handlers go back to
    // their defaults before anything is unblocked.
    detached_plain_signals(no_signals);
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(ProcessError{"the intermediate child of a detached start failed"});
  return {};
}

}  // namespace tivra_base
