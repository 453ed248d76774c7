#include "tivra_base/child_groups.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc_info.h>
#endif

#include "descriptors.hpp"
#include "fork_signals.hpp"
#include "tivra_base/process.hpp"

namespace tivra_base {
namespace {

// One listed group: its leader and the leader's start time, and whether
// the guard is told of it.
struct GroupLeader {
  pid_t pid = 0;
  std::uint64_t started = 0;
  bool guarded = true;
};

// One message to the guard, written with a single write(2): a pipe writes
// records this short whole, so threads never interleave them.
struct GuardRecord {
  std::int32_t op;
  std::int32_t pid;
  std::uint64_t started;
};
static_assert(sizeof(GuardRecord) <= PIPE_BUF);
constexpr std::int32_t kGroupStarted = 1;
constexpr std::int32_t kGroupReaped = 2;

// Groups the guard can keep in mind at once; more children than this at
// one time are still ended at a stop, only not by the guard.
constexpr std::size_t kGuardSlots = 8192;
// How long the guard gives the groups between asking and killing.
constexpr int kGuardGraceSteps = 40;
constexpr long kGuardStepNanos = 50'000'000;
// After the kill at a stop, how long to wait for the leaders to exit.
constexpr std::chrono::milliseconds kAfterKill{1000};
constexpr std::chrono::milliseconds kStopPoll{20};

// Reads a decimal number at p; async-signal-safe.
std::uint64_t leader_decimal(const char* p, const char* end) {
  std::uint64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
  return v;
}

// The start time of `pid` while it is alive (not a zombie) and leads the
// group of its own number; 0 otherwise. Async-signal-safe: the guard calls
// it after fork.
std::uint64_t group_leader_start(pid_t pid) {
  if (pid <= 0) return 0;
#ifdef __APPLE__
  struct proc_bsdinfo info;
  if (::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info)) return 0;
  if (info.pbi_status == SZOMB || static_cast<pid_t>(info.pbi_pgid) != pid) return 0;
  return static_cast<std::uint64_t>(info.pbi_start_tvsec) * 1'000'000u + info.pbi_start_tvusec + 1;
#else
  char path[40] = "/proc/";
  char digits[16];
  int nd = 0;
  for (pid_t v = pid; v > 0 && nd < 15; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
  std::size_t at = 6;
  while (nd > 0) path[at++] = digits[--nd];
  for (char c : std::string_view("/stat")) path[at++] = c;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  // "pid (comm) state ppid pgrp ... starttime": the name may hold any
  // character, so the fields are counted after its last ')'.
  const char* end = buf + n;
  const char* p = end;
  while (p > buf && p[-1] != ')') --p;
  if (p == buf) return 0;
  std::uint64_t field[20] = {};
  char state = 0;
  for (int i = 0; i < 20; ++i) {
    while (p < end && *p == ' ') ++p;
    if (p >= end) return 0;
    if (i == 0) state = *p;
    else field[i] = leader_decimal(p, end);
    while (p < end && *p != ' ') ++p;
  }
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  if (field[2] != static_cast<std::uint64_t>(pid)) return 0;
  return field[19] + 1;
#endif
}

bool leads_as_started(const GroupLeader& g) { return g.started != 0 && group_leader_start(g.pid) == g.started; }

void guard_sleep_step() {
  timespec step{0, kGuardStepNanos};
  while (::nanosleep(&step, &step) < 0 && errno == EINTR) {
  }
}

// "[tivra-guard] ... N ..." with one write; async-signal-safe.
void guard_report(std::size_t ended) {
  char line[160];
  std::size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s)
      if (at < sizeof line) line[at++] = c;
  };
  put("[tivra-guard] the program that started them has ended without ending them: ended ");
  char digits[24];
  int nd = 0;
  do digits[nd++] = static_cast<char>('0' + ended % 10);
  while ((ended /= 10) > 0 && nd < 23);
  while (nd > 0) put(std::string_view(&digits[--nd], 1));
  put(" child process group(s)\n");
  (void)!::write(2, line, at);
}

// The guard, in the forked child: only async-signal-safe calls from here
// on, since the parent had other threads when it forked.
[[noreturn]] void guard_main(int lifeline, GroupLeader* table, std::size_t slots, long max_fd) {
  if (lifeline < 3) {
    const int moved = ::fcntl(lifeline, F_DUPFD, 3);
    if (moved < 0) ::_exit(1);
    lifeline = moved;
  }
  detail::close_descriptors_except(lifeline, max_fd);
  // Standard input and output may be pipes someone reads to their end (the
  // hook's answer to the agent): the guard must not hold them open. Its
  // error output stays only when it is a file (the trace log).
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    struct stat st {};
    if (::fstat(2, &st) != 0 || !S_ISREG(st.st_mode)) ::dup2(devnull, 2);
    if (devnull > 2) ::close(devnull);
  }
  // Out of the terminal's foreground group: Ctrl+C or a hang-up meant for
  // the program must not end its guard first.
  ::setpgid(0, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGHUP, &ignore, nullptr);
  ::sigaction(SIGTERM, &plain, nullptr);
  ::sigaction(SIGPIPE, &plain, nullptr);
  ::sigaction(SIGCHLD, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
  ::prctl(PR_SET_NAME, "tivra-guard", 0, 0, 0);
#endif

  std::size_t count = 0;
  unsigned char pending[sizeof(GuardRecord)];
  std::size_t have = 0;
  while (true) {
    const ssize_t n = ::read(lifeline, pending + have, sizeof pending - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have < sizeof pending) continue;
    have = 0;
    GuardRecord rec;
    std::memcpy(&rec, pending, sizeof rec);
    if (rec.op == kGroupStarted && count < slots) {
      table[count++] = GroupLeader{static_cast<pid_t>(rec.pid), rec.started};
    } else if (rec.op == kGroupReaped) {
      for (std::size_t i = 0; i < count; ++i)
        if (table[i].pid == rec.pid) {
          table[i] = table[--count];
          break;
        }
    }
  }

  // The program is gone. Only groups still led by the process it started
  // are touched.
  std::size_t asked = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!leads_as_started(table[i])) {
      table[i].started = 0;
      continue;
    }
    ::kill(-table[i].pid, SIGTERM);
    ++asked;
  }
  for (int step = 0; step < kGuardGraceSteps && asked > 0; ++step) {
    bool any = false;
    for (std::size_t i = 0; i < count && !any; ++i) any = leads_as_started(table[i]);
    if (!any) break;
    guard_sleep_step();
  }
  for (std::size_t i = 0; i < count; ++i)
    if (leads_as_started(table[i])) ::kill(-table[i].pid, SIGKILL);
  if (asked > 0) guard_report(asked);
  ::_exit(0);
}

struct ChildRegistry {
  std::mutex mutex;
  std::vector<GroupLeader> leaders;
  bool stopping = false;
  int guard_fd = -1;
  pid_t guard_pid = -1;
  pid_t owner = -1;                       // the process these groups belong to
  std::vector<GroupLeader> guard_table;   // the guard's copy is its own after fork
};

// Never freed: children may be reaped while the process ends.
ChildRegistry& child_registry() {
  static auto* r = new ChildRegistry;
  return *r;
}

bool send_to_guard(int fd, std::int32_t op, const GroupLeader& g) {
  const GuardRecord rec{op, static_cast<std::int32_t>(g.pid), g.started};
  long n;
  do n = write_to_pipe(fd, std::string_view(reinterpret_cast<const char*>(&rec), sizeof rec));
  while (n < 0 && errno == EINTR);
  return n == static_cast<long>(sizeof rec);
}

void drop_guard_locked(ChildRegistry& r) {
  if (r.guard_fd >= 0) ::close(r.guard_fd);
  r.guard_fd = -1;
  if (r.guard_pid > 0) {
    int status = 0;
    while (::waitpid(r.guard_pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
  r.guard_pid = -1;
}

// Starts the guard and tells it every listed group. False when it cannot
// be started (the groups are then still ended at a stop).
bool start_guard_locked(ChildRegistry& r) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  if (r.guard_table.size() != kGuardSlots) r.guard_table.assign(kGuardSlots, GroupLeader{});
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  detail::SignalsBlockedAcrossFork blocked;
  const pid_t pid = ::fork();
  if (pid == 0) guard_main(fds[0], r.guard_table.data(), r.guard_table.size(), max_fd);
  blocked.restore();
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return false;
  }
  r.guard_fd = fds[1];
  r.guard_pid = pid;
  for (const auto& g : r.leaders)
    if (g.guarded && !send_to_guard(r.guard_fd, kGroupStarted, g)) {
      drop_guard_locked(r);
      return false;
    }
  return true;
}

// A child_registry copied into a forked child describes the parent's groups and
// guard, not this process's: it starts afresh.
void own_registry_locked(ChildRegistry& r) {
  const pid_t self = ::getpid();
  if (r.owner == self) return;
  if (r.owner > 0) {
    if (r.guard_fd >= 0) ::close(r.guard_fd);
    r.guard_fd = -1;
    r.guard_pid = -1;
    r.leaders.clear();
  }
  r.owner = self;
}

// Tells the guard one change; a guard that is gone (killed) is replaced
// once, the new one told the whole list.
void tell_guard_locked(ChildRegistry& r, std::int32_t op, const GroupLeader& g) {
  if (r.guard_fd >= 0 && send_to_guard(r.guard_fd, op, g)) return;
  drop_guard_locked(r);
  if (std::any_of(r.leaders.begin(), r.leaders.end(), [](const GroupLeader& l) { return l.guarded; }))
    (void)start_guard_locked(r);
}

void forget_leader(pid_t pid) {
  auto& r = child_registry();
  std::lock_guard lock(r.mutex);
  own_registry_locked(r);
  auto it = std::find_if(r.leaders.begin(), r.leaders.end(), [pid](const GroupLeader& g) { return g.pid == pid; });
  if (it == r.leaders.end()) return;
  const GroupLeader gone = *it;
  r.leaders.erase(it);
  if (gone.guarded && r.guard_fd >= 0) tell_guard_locked(r, kGroupReaped, gone);
}

// The child has exited (a zombie awaiting its reaper) or is gone.
bool leader_exited(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return errno == ECHILD;
  return info.si_pid != 0;
}

void wait_for_leaders(std::chrono::milliseconds limit) {
  auto& r = child_registry();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(r.mutex);
      if (std::all_of(r.leaders.begin(), r.leaders.end(), [](const GroupLeader& g) { return leader_exited(g.pid); }))
        return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(kStopPoll);
  }
}

ReapedChild reap_leader_now(pid_t pid, int flags) {
  int status = 0;
  pid_t w;
  do w = ::waitpid(pid, &status, flags);
  while (w < 0 && errno == EINTR);
  if (w == pid) return ReapedChild{true, status};
  return ReapedChild{false, 0};
}

}  // namespace

bool track_child_group(pid_t leader, bool guarded) {
  auto& r = child_registry();
  std::lock_guard lock(r.mutex);
  if (r.stopping) return false;
  own_registry_locked(r);
  // The guard alone compares start times; reading one costs a file read.
  const GroupLeader g{leader, guarded ? group_leader_start(leader) : 0, guarded};
  r.leaders.push_back(g);
  if (guarded) tell_guard_locked(r, kGroupStarted, g);
  return true;
}

std::optional<ReapedChild> reap_child_if_exited(pid_t leader) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    if (errno != ECHILD) return std::nullopt;
    forget_leader(leader);
    return ReapedChild{false, 0};
  }
  if (info.si_pid == 0) return std::nullopt;
  // Off the list before the number is given back to the system.
  forget_leader(leader);
  return reap_leader_now(leader, WNOHANG);
}

ReapedChild reap_child(pid_t leader) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT);
  while (rc < 0 && errno == EINTR);
  forget_leader(leader);
  if (rc < 0) return ReapedChild{false, 0};
  return reap_leader_now(leader, 0);
}

std::size_t end_child_groups(std::chrono::milliseconds grace) {
  auto& r = child_registry();
  std::size_t asked = 0;
  {
    std::lock_guard lock(r.mutex);
    own_registry_locked(r);
    r.stopping = true;
    for (const auto& g : r.leaders) {
      // Listed leaders are not reaped yet, so their numbers are still
      // theirs; the leader too, should it have left its group.
      ::kill(-g.pid, SIGTERM);
      ::kill(g.pid, SIGTERM);
    }
    asked = r.leaders.size();
  }
  if (asked == 0) return 0;
  wait_for_leaders(grace);
  {
    std::lock_guard lock(r.mutex);
    for (const auto& g : r.leaders) {
      ::kill(-g.pid, SIGKILL);
      ::kill(g.pid, SIGKILL);
    }
  }
  wait_for_leaders(kAfterKill);
  return asked;
}

bool child_groups_stopping() {
  auto& r = child_registry();
  std::lock_guard lock(r.mutex);
  return r.stopping;
}

std::size_t tracked_child_groups() {
  auto& r = child_registry();
  std::lock_guard lock(r.mutex);
  own_registry_locked(r);
  return r.leaders.size();
}

std::optional<pid_t> child_guard_pid() {
  auto& r = child_registry();
  std::lock_guard lock(r.mutex);
  own_registry_locked(r);
  if (r.guard_pid <= 0) return std::nullopt;
  return r.guard_pid;
}

}  // namespace tivra_base
