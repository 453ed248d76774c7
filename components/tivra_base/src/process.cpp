#include "tivra_base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tivra_base/child_groups.hpp"
#include "tivra_base/child_spawn.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"

extern char** environ;

namespace tivra_base {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
  }
}

std::vector<std::string> build_environment(const ProcessSpec& proc) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  if (!proc.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string name = entry.substr(0, eq);
      if (!vars.contains(name)) order.push_back(name);
      vars[name] = entry.substr(eq + 1);
    }
  }
  for (const auto& name : proc.env_remove) vars.erase(name);
  for (const auto& [name, value] : proc.env_set) {
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& name : order) {
    auto it = vars.find(name);
    if (it != vars.end()) out.push_back(name + "=" + it->second);
  }
  return out;
}

std::optional<std::string> path_of(const std::vector<std::pair<std::string, std::string>>& env_set) {
  for (const auto& [name, value] : env_set)
    if (name == "PATH") return value;
  return std::nullopt;
}

// A descriptor that becomes readable when the child exits, so one poll
// waits for output and for the exit together. -1 where the kernel has no
// pidfd_open (before Linux 5.3); the caller then polls on a short timer.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Fd(fd);
  }
#else
  (void)pid;
#endif
  return Fd();
}

int poll_timeout_ms(Clock::time_point limit, Clock::time_point now) {
  if (limit <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
  return static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000));
}

struct Sink {
  std::string* data;
  std::size_t cap;
  bool* truncated;
  bool keep_tail = false;
  void take(const char* buf, std::size_t n) {
    if (keep_tail) {
      data->append(buf, n);
      if (data->size() > cap) {
        *truncated = true;
        data->erase(0, data->size() - cap);
      }
      return;
    }
    std::size_t room = data->size() < cap ? cap - data->size() : 0;
    if (n > room) *truncated = true;
    data->append(buf, std::min(n, room));
  }
};

// Starts the program in a process group of its own, standard streams on
// the given descriptors and no other descriptor of this process, the
// signal mask cleared and every signal at its default; the error is the
// errno of the step that failed. posix_spawn returns only once the child
// has exec'd, so the group exists before the caller may kill it. It is the
// cheap way to start a child: fork copies this process's page tables,
// leaves the parent copy-on-write faults to take afterwards, and lets the
// parent run on while the new child still waits for a processor to reach
// exec (several milliseconds on a busy machine, which a short-lived caller
// such as the hook pays in full).
std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<char*>& argv,
                                      const std::vector<char*>& envp, int in_fd, int out_fd, int err_fd,
                                      const std::string& cwd) {
  ChildSpawn spawn;
  spawn.give(in_fd, 0);
  spawn.give(out_fd, 1);
  spawn.give(err_fd, 2);
  if (!cwd.empty()) spawn.chdir_to(cwd);
  spawn.own_group();
  spawn.plain_signals();
  return spawn.spawn(program, argv.data(), envp.data());
}

constexpr std::chrono::milliseconds kExitCheckWhileReading{20};
constexpr std::chrono::milliseconds kExitCheckPipesClosed{1};

}  // namespace

std::string ProcessResult::status_text() const {
  if (signal) {
    const char* name = signal_name(*signal);
    return name ? "signal: " + std::to_string(*signal) + " (" + name + ")" : "signal: " + std::to_string(*signal);
  }
  if (exit_code) return "exit status: " + std::to_string(*exit_code);
  return "exit status: unknown";
}

long write_to_pipe(int fd, std::string_view bytes) {
  sigset_t pipe_only, old_mask, pending_before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending_before);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int err = errno;
  // The failed write left a SIGPIPE pending for this thread: take it before
  // the mask is restored, unless one was pending before that is not ours.
  if (n < 0 && err == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = err;
  return static_cast<long>(n);
}

std::optional<std::filesystem::path> find_program(const std::string& name, std::optional<std::string> path_list) {
  if (name.empty()) return std::nullopt;
  auto executable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  std::string list = path_list ? *path_list : env_get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    // Only absolute folders: an empty or relative entry names whatever
    // folder the process (or the child, once it changes folder) is in, so a
    // project's own scripts would run in place of the program.
    if (dir.starts_with('/')) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

struct RunningProcess::State {
  ProcessSpec proc;
  pid_t pid = -1;
  Fd out_r, err_r, in_w;
  Clock::time_point deadline;
  bool waited = false;

  ProcessResult wait();
  // Kills the group of a child nobody waited for and reaps it.
  void abandon() {
    if (waited || pid <= 0) return;
    waited = true;
    out_r.reset();
    err_r.reset();
    in_w.reset();
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    (void)reap_child(pid);
  }
};

RunningProcess::RunningProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningProcess::RunningProcess(RunningProcess&&) noexcept = default;
RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
  if (this != &other) {
    if (state_) state_->abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}
RunningProcess::~RunningProcess() {
  if (state_) state_->abandon();
}

ProcessResult RunningProcess::wait() {
  if (!state_ || state_->waited) return ProcessResult{};
  return state_->wait();
}

std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& proc) {
  auto running = start_process(proc);
  if (!running) return std::unexpected(running.error());
  return running->wait();
}

std::expected<RunningProcess, ProcessError> start_process(ProcessSpec proc) {
  if (proc.argv.empty()) return std::unexpected(ProcessError{"empty argv"});
  if (child_groups_stopping()) return std::unexpected(ProcessError::stopping());

  auto program = find_program(proc.argv[0], path_of(proc.env_set));
  if (!program) return std::unexpected(ProcessError::missing());

  std::vector<std::string> env_strings = build_environment(proc);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = proc.argv;
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string program_path = program->string();
  std::string cwd = proc.cwd ? proc.cwd->string() : std::string();

  auto state = std::make_unique<RunningProcess::State>();
  Fd out_w, err_w, in_r;
  if (!make_pipe(state->out_r, out_w) || !make_pipe(state->err_r, err_w))
    return std::unexpected(ProcessError{"pipe: " + errno_text(errno)});
  if (proc.stdin_bytes) {
    if (!make_pipe(in_r, state->in_w)) return std::unexpected(ProcessError{"pipe: " + errno_text(errno)});
  } else {
    in_r = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in_r.get() < 0) return std::unexpected(ProcessError{"open /dev/null: " + errno_text(errno)});
  }

  auto spawned = spawn_child(program_path, argv, envp, in_r.get(), out_w.get(), err_w.get(), cwd);
  if (!spawned) {
    if (spawned.error() == ENOENT) return std::unexpected(ProcessError::missing());
    return std::unexpected(ProcessError{errno_text(spawned.error())});
  }
  // Listed at once, so it ends with this process however that ends; a stop
  // that began meanwhile ends it here.
  const bool guarded = !(proc.short_and_waited && proc.deadline <= kShortChildDeadline);
  if (!track_child_group(*spawned, guarded)) {
    ::kill(-*spawned, SIGKILL);
    ::kill(*spawned, SIGKILL);
    (void)reap_child(*spawned);
    return std::unexpected(ProcessError::stopping());
  }
  state->pid = *spawned;
  state->deadline = Clock::now() + proc.deadline;
  state->proc = std::move(proc);
  return RunningProcess(std::move(state));
}

ProcessResult RunningProcess::State::wait() {
  waited = true;
  ProcessResult result;
  Sink out_sink{&result.out, proc.stdout_cap, &result.out_truncated, proc.keep_stdout_tail};
  Sink err_sink{&result.err, proc.stderr_cap, &result.err_truncated};

  if (in_w.get() >= 0) ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  std::size_t stdin_written = 0;
  if (proc.stdin_bytes && proc.stdin_bytes->empty()) in_w.reset();

  std::optional<Clock::time_point> exited_at;
  int wait_status = 0;
  bool status_known = true;
  bool reaped = false;
  Fd pidfd = open_pidfd(pid);
  char buf[65536];

  auto try_reap = [&] {
    if (reaped) return;
    // Unknown: something else in this process reaped it (a SIGCHLD handler
    // or SIG_IGN); it has exited, with a status nobody can tell now.
    auto r = reap_child_if_exited(pid);
    if (!r) return;
    if (r->known) wait_status = r->status;
    else status_known = false;
    reaped = true;
    exited_at = Clock::now();
    pidfd.reset();
  };
  // Without a pidfd nothing wakes the poll when the child exits, so it
  // wakes on a timer to look: often once the pipes are closed, now and then
  // while they are open (a grandchild may hold them after the child exits).
  auto exit_check_limit = [&](Clock::time_point limit, Clock::time_point now) {
    if (reaped || pidfd.get() >= 0) return limit;
    bool pipes_open = out_r.get() >= 0 || err_r.get() >= 0;
    return std::min(limit, now + (pipes_open ? kExitCheckWhileReading : kExitCheckPipesClosed));
  };
  // One read of a stream, of at most `most` bytes: what it gave is kept (and
  // shown to on_output) and counted; its end closes it. A stream that fails
  // to read is given up, and what the child wrote there after that is
  // lost: the run is then no success.
  auto read_once = [&](Fd& fd, Sink& sink, std::size_t most = sizeof buf) -> std::size_t {
    const ssize_t n = ::read(fd.get(), buf, std::min(most, sizeof buf));
    if (n > 0) {
      if (proc.on_output) proc.on_output(&sink == &err_sink, std::string_view(buf, static_cast<std::size_t>(n)));
      sink.take(buf, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n < 0) result.output_lost = true;
    fd.reset();
    return 0;
  };

  // The deadline is the child's own, counted from its start: a child still
  // running when it passes has run out of time, however late this wait
  // began. One that has exited has answered, so what it wrote is read to
  // its end (or, where a grandchild keeps a stream open, for
  // drain_after_exit) before the result is given, whenever the wait looks.
  while (true) {
    try_reap();
    bool pipes_open = out_r.get() >= 0 || err_r.get() >= 0;
    if (reaped && !pipes_open) break;
    auto now = Clock::now();
    if (!reaped && now >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    if (reaped && now - *exited_at >= proc.drain_after_exit) break;

    pollfd fds[4];
    int nfds = 0;
    int out_idx = -1, err_idx = -1, in_idx = -1;
    if (out_r.get() >= 0) { out_idx = nfds; fds[nfds++] = {out_r.get(), POLLIN, 0}; }
    if (err_r.get() >= 0) { err_idx = nfds; fds[nfds++] = {err_r.get(), POLLIN, 0}; }
    if (in_w.get() >= 0) { in_idx = nfds; fds[nfds++] = {in_w.get(), POLLOUT, 0}; }
    int pidfd_idx = -1;
    if (pidfd.get() >= 0) { pidfd_idx = nfds; fds[nfds++] = {pidfd.get(), POLLIN, 0}; }

    const auto limit = reaped ? *exited_at + proc.drain_after_exit : deadline;
    int timeout = poll_timeout_ms(exit_check_limit(limit, now), now);
    int ready = nfds ? ::poll(fds, nfds, timeout) : (::usleep(timeout * 1000), 0);
    if (ready < 0 && errno != EINTR) {
      // Nothing to read this time (the kernel short of memory): look
      // again shortly rather than stop reading a child that may still
      // write; its deadline still bounds the wait.
      ::usleep(static_cast<useconds_t>(kExitCheckPipesClosed.count()) * 1000);
      continue;
    }
    if (ready <= 0) continue;
    if (pidfd_idx >= 0 && (fds[pidfd_idx].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
      // The child has exited; should the reap still not see it, fall back
      // to the timer rather than spin on a descriptor that stays ready.
      try_reap();
      if (!reaped) pidfd.reset();
    }
    if (out_idx >= 0 && (fds[out_idx].revents & (POLLIN | POLLHUP | POLLERR))) read_once(out_r, out_sink);
    if (err_idx >= 0 && (fds[err_idx].revents & (POLLIN | POLLHUP | POLLERR))) read_once(err_r, err_sink);
    if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::string& data = *proc.stdin_bytes;
      const long n = write_to_pipe(in_w.get(), std::string_view(data).substr(stdin_written));
      if (n > 0) stdin_written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || stdin_written >= data.size()) in_w.reset();
    }
  }

  // Whatever is waiting in a stream is taken before it is closed: a wait
  // that looked late, or was held up between its looks, may find the
  // child's whole answer there. Only what is there now: a grandchild that
  // still holds the stream and writes on is not followed.
  for (auto [fd, sink] : {std::pair{&out_r, &out_sink}, std::pair{&err_r, &err_sink}}) {
    int waiting = 0;
    if (fd->get() < 0 || ::ioctl(fd->get(), FIONREAD, &waiting) != 0) continue;
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    for (auto left = static_cast<std::size_t>(std::max(waiting, 0)); left > 0 && fd->get() >= 0;) {
      const std::size_t got = read_once(*fd, *sink, left);
      if (got == 0) break;
      left -= got;
    }
  }
  out_r.reset();
  err_r.reset();
  in_w.reset();
  // Leftovers of a killed group, while its leader still holds the number.
  if (result.timed_out) ::kill(-pid, SIGKILL);
  if (!reaped) {
    auto r = reap_child(pid);
    if (r.known) wait_status = r.status;
    else status_known = false;
    reaped = true;
  }

  if (status_known) {
    if (WIFEXITED(wait_status)) result.exit_code = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  }
  result.ended_by_stop = !result.success() && child_groups_stopping();
  return result;
}

bool ended_by_stop(const std::expected<ProcessResult, ProcessError>& ran) {
  return ran ? ran->ended_by_stop : ran.error().program_stopping;
}

}  // namespace tivra_base
