// Every way this system starts a program hands it its standard streams
// and what it was given, never another descriptor of the starting process:
// not a pipe, a listening socket or a file opened without close-on-exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tivra_base/child_groups.hpp"
#include "tivra_base/child_spawn.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Writes to $1 the numbers of the descriptors the shell has open (below
// 256), then "pipe" or "other" for its standard input; waits on its input
// when $2 says so, as a lifeline reader does.
constexpr const char* kListDescriptors =
    "n=0; open=''; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && open=\"$open $n\"; n=$((n+1)); done; "
    "if [ -p /proc/$$/fd/0 ]; then in=pipe; else in=other; fi; "
    "printf '%s\\n%s\\n' \"${open# }\" \"$in\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; "
    "[ \"$2\" = wait ] && cat >/dev/null; exit 0";

// Descriptors of the kinds a library or another thread leaves open
// without close-on-exec, moved up to where a child would not look by
// chance; closed when the test ends.
class LeakedDescriptors {
 public:
  LeakedDescriptors() {
    int p[2];
    if (::pipe(p) == 0) keep(p[0]), keep(p[1]);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(listener, 4);
    keep(listener);
    keep(::open("/dev/null", O_RDONLY));
  }
  ~LeakedDescriptors() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t count() const { return fds_.size(); }

 private:
  void keep(int fd) {
    if (fd < 0) return;
    fds_.push_back(fd);
    const int high = ::fcntl(fd, F_DUPFD, 60);
    if (high >= 0) fds_.push_back(high);
  }
  std::vector<int> fds_;
};

std::string listing_when_written(const fs::path& report) {
  for (int i = 0; i < 1000; ++i) {
    if (auto text = tivra_base::read_file(report)) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<never written>";
}

struct StartRow {
  const char* name;
  // Starts the given `sh -c` command line its way.
  std::function<void(const std::vector<std::string>& argv)> start;
  // The report: the descriptors the child saw, the kind of its input.
  const char* expected;
};

// A program started by the runner, waited for.
void start_with_the_runner(const std::vector<std::string>& argv) {
  tivra_base::ProcessSpec proc;
  proc.argv = argv;
  proc.deadline = std::chrono::seconds(20);
  EXPECT_TRUE(tivra_base::run_process(proc).value_or(tivra_base::ProcessResult{}).success());
}

TEST(ChildDescriptors, AChildSeesItsStandardStreamsAndWhatItWasGivenOnly) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
  LeakedDescriptors leaked;
  ASSERT_EQ(leaked.count(), 8u);
  const tivra_test::TempDir scratch("child-fds");
  const fs::path& dir = scratch.path();

  std::vector<tivra_base::LongChild> held;
  int lifeline_ends[2] = {-1, -1};
  const std::vector<StartRow> rows = {
      {"the runner",
       start_with_the_runner,
       "0 1 2\nother\n"},
      {"the runner with bytes on standard input",
       [](const std::vector<std::string>& argv) {
         tivra_base::ProcessSpec proc;
         proc.argv = argv;
         proc.stdin_bytes = "x";
         proc.deadline = std::chrono::seconds(20);
         EXPECT_TRUE(tivra_base::run_process(proc).value_or(tivra_base::ProcessResult{}).success());
       },
       "0 1 2\npipe\n"},
      {"a long child",
       [&](const std::vector<std::string>& argv) {
         auto child = tivra_base::spawn_long_child(argv);
         ASSERT_TRUE(child) << child.error().message();
         held.push_back(std::move(*child));
       },
       "0 1 2\nother\n"},
      {"a long child on a lifeline",
       [&](const std::vector<std::string>& argv) {
         auto child = tivra_base::spawn_long_child(argv, tivra_base::ChildInput::Lifeline);
         ASSERT_TRUE(child) << child.error().message();
         held.push_back(std::move(*child));
       },
       "0 1 2\npipe\n"},
      {"a detached program",
       [](const std::vector<std::string>& argv) {
         auto started = tivra_base::spawn_detached(argv);
         ASSERT_TRUE(started) << started.error().message();
       },
       "0 1 2\nother\n"},
      {"a spawn given a descriptor above the standard streams",
       [&](const std::vector<std::string>& argv) {
         ASSERT_EQ(::pipe2(lifeline_ends, O_CLOEXEC), 0);
         std::vector<char*> args;
         for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
         args.push_back(nullptr);
         tivra_base::ChildSpawn spawn;
         spawn.null_on(0, O_RDONLY);
         spawn.keep(1);
         spawn.keep(2);
         spawn.give(lifeline_ends[0], 7);
         auto pid = spawn.spawn("/bin/sh", args.data(), environ);
         ASSERT_TRUE(pid) << pid.error();
         (void)tivra_base::reap_child(*pid);
       },
       "0 1 2 7\nother\n"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fs::path report = dir / ("report-" + std::to_string(i));
    rows[i].start({"/bin/sh", "-c", kListDescriptors, "sh", report.string(), "-"});
    EXPECT_EQ(listing_when_written(report), rows[i].expected) << rows[i].name;
  }
  for (int fd : lifeline_ends)
    if (fd >= 0) ::close(fd);
  held.clear();
}

// Writes to $1 the signal lines of its /proc status: the signals it
// blocks and the ones it ignores, as hexadecimal masks.
constexpr const char* kListSignals =
    "grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";

// The signals a child blocks and ignores, from its report; the C
// library's own signals (numbered between the classic ones and SIGRTMIN)
// are left out: its posix_spawn leaves them ignored, and every program
// built on it takes them back as it starts.
std::string blocked_and_ignored(const std::string& report) {
  unsigned long long masks[2] = {~0ull, ~0ull};
  std::size_t at = 0;
  for (unsigned long long& mask : masks) {
    at = report.find('\t', at);
    if (at == std::string::npos) return "unreadable: " + report;
    ++at;
    const auto [end, ec] = std::from_chars(report.data() + at, report.data() + report.size(), mask, 16);
    if (ec != std::errc{}) return "unreadable: " + report;
    at = static_cast<std::size_t>(end - report.data());
  }
  for (int s = 32; s < SIGRTMIN; ++s) masks[1] &= ~(1ull << (s - 1));
  return "blocked " + std::to_string(masks[0]) + ", ignored " + std::to_string(masks[1]);
}

constexpr const char* kPlainSignals = "blocked 0, ignored 0";

// The calling thread blocks a few signals and the process ignores SIGPIPE
// (as GLib does) and SIGHUP (as under nohup), until the test ends.
class SignalsOfTheStarter {
 public:
  SignalsOfTheStarter() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGCHLD}) sigaddset(&blocked, s);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old_pipe_);
    ::sigaction(SIGHUP, &ignore, &old_hup_);
  }
  ~SignalsOfTheStarter() {
    ::sigaction(SIGHUP, &old_hup_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_pipe_ {};
  struct sigaction old_hup_ {};
};

TEST(ChildDescriptors, EveryWayOfStartingAProgramGivesItPlainSignals) {
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "needs /proc";
  const tivra_test::TempDir scratch("child-sigs");
  const fs::path dir = scratch.path();
  std::vector<tivra_base::LongChild> held;
  const std::vector<StartRow> rows = {
      {"the runner",
       start_with_the_runner,
       kPlainSignals},
      {"a long child",
       [&](const std::vector<std::string>& argv) {
         auto child = tivra_base::spawn_long_child(argv, tivra_base::ChildInput::Lifeline);
         ASSERT_TRUE(child) << child.error().message();
         held.push_back(std::move(*child));
       },
       kPlainSignals},
      {"a detached program",
       [](const std::vector<std::string>& argv) {
         auto started = tivra_base::spawn_detached(argv);
         ASSERT_TRUE(started) << started.error().message();
       },
       kPlainSignals},
  };
  {
    SignalsOfTheStarter starter;
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i].start({"/bin/sh", "-c", kListSignals, "sh", (dir / ("report-" + std::to_string(i))).string()});
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(blocked_and_ignored(listing_when_written(dir / ("report-" + std::to_string(i)))), rows[i].expected)
        << rows[i].name;
  held.clear();
}

}  // namespace

namespace {

// What the starter's own handler sees: the process it belongs to, and the
// pipe it reports to when it finds itself running anywhere else.
pid_t g_handler_owner = -1;
int g_stray_handler_pipe = -1;

void report_handler_outside_its_process(int) {
  const int saved = errno;
  if (::getpid() != g_handler_owner) (void)!::write(g_stray_handler_pipe, "x", 1);
  errno = saved;
}

}  // namespace

// A signal sent to the starter's process group while a detached program is
// being started (Ctrl+C on the terminal, say) reaches the freshly forked
// child too, before it has reset anything: the starter's handler must never
// run there, where it would act on the starter's pipes and state. The
// starter's own mask is as it was once the start returns. In a process and
// process group of its own, since the test signals the whole group.
TEST(ChildDescriptors, TheStartersHandlersNeverRunInADetachedChild) {
  const pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    ::setpgid(0, 0);
    int report[2];
    if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) ::_exit(90);
    g_handler_owner = ::getpid();
    g_stray_handler_pipe = report[1];
    struct sigaction handler {};
    handler.sa_handler = report_handler_outside_its_process;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    if (::sigaction(SIGUSR1, &handler, nullptr) != 0) ::_exit(91);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR2);
    ::pthread_sigmask(SIG_SETMASK, &own, nullptr);

    std::atomic<bool> done{false};
    std::thread sender([&] {
      sigset_t all;
      sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
      while (!done.load()) ::kill(0, SIGUSR1);
    });
    int failures = 0;
    for (int i = 0; i < 20; ++i)
      if (!tivra_base::spawn_detached({"/bin/true"})) ++failures;
    done.store(true);
    sender.join();
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    const bool mask_kept = sigismember(&after, SIGUSR2) == 1 && sigismember(&after, SIGUSR1) == 0;
    char stray[64];
    const ssize_t strays = ::read(report[0], stray, sizeof stray);
    ::_exit(failures > 0 ? 92 : !mask_kept ? 93 : strays > 0 ? 94 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 92: a start failed; 93: the starter's mask changed; 94: its handler ran
  // in a child.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The intermediate child of a detached start forks the program's process;
// a fork it cannot make is a failed start, never a started one (a
// relaunch would quit with no new copy).
TEST(ChildDescriptors, AFailedSecondForkOfADetachedStartIsAFailure) {
  auto started = tivra_base::detail::spawn_detached_with(
      []() -> pid_t {
        errno = EAGAIN;
        return -1;
      },
      {"/bin/true"}, {}, tivra_base::DetachedOutput::Discarded);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), tivra_base::errno_text(EAGAIN));
}
