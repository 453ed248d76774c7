#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tivra_base/process.hpp"
#include "tivra_test/process_state.hpp"
#include "tivra_test/temp_dir.hpp"

using namespace std::chrono_literals;
using tivra_base::ProcessSpec;
using tivra_base::run_process;

namespace {

// Waits (up to 20 s) until the process is a zombie: it has exited and its
// parent has not reaped it yet.
bool exited_unreaped(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    if (tivra_test::process_state(pid) == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(Process, CapturesBothStreamsAndExitStatus) {
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->status_text(), "exit status: 3");
}

TEST(Process, DrainsChattyStderrWhileStdoutIsQuiet) {
  // 1 MiB on stderr before anything on stdout: reading one stream to its end
  // first would deadlock on a full pipe.
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "head -c 1048576 /dev/zero >&2; echo done"};
  proc.deadline = 20s;
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "done\n");
  EXPECT_EQ(r->err.size(), 1048576u);
}

TEST(Process, CapsOutputButKeepsReading) {
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "head -c 200000 /dev/zero; echo tail >&2"};
  proc.stdout_cap = 1000;
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->err, "tail\n");
  EXPECT_TRUE(r->success());
}

TEST(Process, DeadlineKillsTheWholeGroupIncludingAGrandchildHoldingThePipe) {
  const tivra_test::TempDir dir("proc");
  std::string pidfile = (dir / "grandchild.pid").string();
  ProcessSpec proc;
  // The grandchild inherits stdout and outlives its parent's wait.
  proc.argv = {"sh", "-c", "sleep 30 & echo $! > " + pidfile + "; wait"};
  proc.deadline = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(proc);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->status_text(), "signal: 9 (SIGKILL)");
  EXPECT_LT(took, 10s);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(tivra_test::process_ends_within(grandchild)) << "grandchild " << grandchild << " survived the deadline";
}

TEST(Process, ExitedChildWithLingeringGrandchildReturnsAfterTheDrainWindow) {
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "(sleep 5) & echo hi"};
  proc.deadline = 20s;
  proc.drain_after_exit = 100ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(r->out, "hi\n");
  EXPECT_TRUE(r->success());

  // One that writes on without end holds the run no longer.
  const tivra_test::TempDir dir("proc-chatty");
  const std::string pid_file = (dir / "pid").string();
  proc.argv = {"sh", "-c", "yes & echo $! > " + pid_file + "; sleep 0.2"};
  proc.stdout_cap = 1024;
  start = std::chrono::steady_clock::now();
  r = run_process(proc);
  pid_t chatty = 0;
  std::ifstream(pid_file) >> chatty;
  if (chatty > 0) ::kill(chatty, SIGKILL);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r->out_truncated);
}

TEST(Process, ChildThatClosesItsPipesBeforeExitingIsWaitedFor) {
  // Nothing is left to read, so only the wait on the child itself ends the
  // run: with its real status when it exits in time, killed when it does not.
  struct Case {
    const char* script;
    std::chrono::milliseconds deadline;
    bool timed_out;
    std::optional<int> exit_code;
  };
  for (const Case& c : {Case{"exec >&- 2>&-; sleep 0.2; exit 7", 20s, false, 7},
                        Case{"exec >&- 2>&-; sleep 30", 300ms, true, std::nullopt}}) {
    ProcessSpec proc;
    proc.argv = {"sh", "-c", c.script};
    proc.deadline = c.deadline;
    auto r = run_process(proc);
    ASSERT_TRUE(r.has_value()) << c.script;
    EXPECT_EQ(r->timed_out, c.timed_out) << c.script;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
    EXPECT_TRUE(r->out.empty() && r->err.empty()) << c.script;
  }
}

TEST(Process, ChildReapedElsewhereEndsTheRunWithAnUnknownStatus) {
  // With SIGCHLD ignored the kernel reaps children itself: the exit is
  // still noticed, not mistaken for a child that outlives its deadline.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "echo hi"};
  proc.deadline = 20s;
  auto r = run_process(proc);
  sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "hi\n");
  EXPECT_EQ(r->status_text(), "exit status: unknown");
}

TEST(Process, EnvironmentRemovalSetAndCwdAndStdin) {
  setenv("TIVRA_TEST_DROP_ME", "1", 1);
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "echo \"${TIVRA_TEST_DROP_ME:-unset} $TIVRA_ADDED $(pwd)\"; cat"};
  proc.env_remove = {"TIVRA_TEST_DROP_ME"};
  proc.env_set = {{"TIVRA_ADDED", "yes"}};
  proc.cwd = "/";
  proc.stdin_bytes = "from stdin";
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "unset yes /\nfrom stdin");
}

TEST(Process, ChildThatLeavesItsInputUnreadCostsOnlyTheWrite) {
  // The child is gone before its input is written: the write gives EPIPE,
  // and the caller, whose SIGPIPE is at its default here, lives on.
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "exec 0<&-; echo gone"};
  proc.stdin_bytes = std::string(4 * 1024 * 1024, 'x');
  proc.deadline = 20s;
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "gone\n");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Process, StdinIsDevNullByDefault) {
  ProcessSpec proc;
  proc.argv = {"cat"};
  proc.deadline = 5s;
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "");
}

TEST(Process, MissingProgramIsAnError) {
  ProcessSpec proc;
  proc.argv = {"tivra-no-such-program-xyz"};
  auto r = run_process(proc);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("No such file"), std::string::npos);
}

TEST(Process, ArgumentsPassVerbatim) {
  ProcessSpec proc;
  proc.argv = {"printf", "%s|", "--leading-dashes", "with space", "$HOME", ""};
  auto r = run_process(proc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "--leading-dashes|with space|$HOME||");
}

TEST(Process, MissingWorkingFolderIsAnErrorNotAChildRun) {
  ProcessSpec proc;
  proc.argv = {"sh", "-c", "echo ran"};
  proc.cwd = "/tivra-no-such-folder-xyz";
  auto r = run_process(proc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

// Whether the child gets a folder of its own or not, it gets its own
// process group, no blocked signals and SIGPIPE at its default, even when
// the caller blocks and ignores signals: a child that ignores SIGPIPE would
// keep writing into a closed pipe.
TEST(Process, ChildStartsWithItsOwnGroupAndPlainSignals) {
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  for (const char* cwd : {"", "/"}) {
    SCOPED_TRACE(cwd);
    ProcessSpec proc;
    // pid and process group, then the blocked and ignored signal masks. The
    // masks are read by the started process itself (grep in its place):
    // read from a child, they may show the signals a shell blocks while it
    // forks that child.
    proc.argv = {"sh", "-c", "cut -d' ' -f1,5 /proc/$$/stat; exec grep -E '^Sig(Blk|Ign)' /proc/self/status"};
    if (*cwd) proc.cwd = cwd;
    auto r = run_process(proc);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::istringstream out(r->out);
    std::string pid, group, blk_name, blk, ign_name, ign;
    out >> pid >> group >> blk_name >> blk >> ign_name >> ign;
    EXPECT_EQ(pid, group) << r->out;
    EXPECT_EQ(blk_name, "SigBlk:") << r->out;
    EXPECT_EQ(blk, "0000000000000000") << r->out;
    unsigned long long ignored = 0;
    ASSERT_EQ(std::from_chars(ign.data(), ign.data() + ign.size(), ignored, 16).ec, std::errc{}) << r->out;
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->out;
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST(Process, StartedChildIsWaitedForLaterAndItsDeadlineCountsFromItsStart) {
  ProcessSpec quick;
  quick.argv = {"sh", "-c", "echo early"};
  auto running = tivra_base::start_process(quick);
  ASSERT_TRUE(running.has_value()) << running.error().message();
  std::this_thread::sleep_for(50ms);  // the caller's own work
  auto r = running->wait();
  EXPECT_EQ(r.out, "early\n");
  EXPECT_TRUE(r.success());
  EXPECT_EQ(running->wait().out, "") << "only the first wait has the result";

  ProcessSpec slow;
  slow.argv = {"sleep", "30"};
  slow.deadline = 300ms;
  auto late = tivra_base::start_process(slow);
  ASSERT_TRUE(late.has_value());
  std::this_thread::sleep_for(400ms);
  const auto waited_from = std::chrono::steady_clock::now();
  auto timed = late->wait();
  EXPECT_TRUE(timed.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 5s);

  ProcessSpec missing;
  missing.argv = {"/nonexistent/tivra-no-such-program"};
  EXPECT_FALSE(tivra_base::start_process(missing).has_value());
}

// A child that answered at once and exited is read whole when its caller
// comes to wait only after the child's deadline: the answer came in time.
// So is one whose grandchild still holds its streams open.
TEST(Process, AnAnswerThatCameInTimeIsReadWholeHoweverLateTheWait) {
  const tivra_test::TempDir dir("proc-late");
  const std::string block(60000, 'x');  // nearly a pipe's worth, to be read after the exit
  const struct {
    const char* name;
    std::string script;
    std::string out;
  } cases[] = {
      {"answered and exited", "printf '" + block + "'; echo note >&2", block},
      {"a grandchild holds its streams", "(sleep 5) & echo hi; echo note >&2", "hi\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pid_file = (dir / "pid").string();
    ProcessSpec proc;
    proc.argv = {"sh", "-c", "echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file + "; " + c.script};
    proc.deadline = 200ms;
    proc.drain_after_exit = 100ms;
    auto running = tivra_base::start_process(proc);
    ASSERT_TRUE(running.has_value()) << running.error().message();
    pid_t pid = 0;
    for (int i = 0; i < 2000 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(exited_unreaped(pid));
    std::this_thread::sleep_for(300ms);  // the caller's own work, past the child's deadline

    const auto waited_from = std::chrono::steady_clock::now();
    auto r = running->wait();
    EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 3s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out);
    EXPECT_EQ(r.err, "note\n");
    EXPECT_TRUE(r.success());
    std::filesystem::remove(pid_file);
  }
}

TEST(Process, ChildDroppedUnwaitedIsKilledWithItsGroupAndReaped) {
  const tivra_test::TempDir dir("proc");
  const std::string pids = (dir / "pids").string();
  pid_t child = 0, grandchild = 0;
  {
    ProcessSpec proc;
    proc.argv = {"sh", "-c", "sleep 30 & echo $$ $! > " + pids + ".tmp && mv " + pids + ".tmp " + pids + "; wait"};
    auto running = tivra_base::start_process(proc);
    ASSERT_TRUE(running.has_value());
    for (int i = 0; i < 1000 && !std::filesystem::exists(pids); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream(pids) >> child >> grandchild;
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
  }
  // Reaped: not even a zombie is left of the child.
  EXPECT_NE(::kill(child, 0), 0);
  EXPECT_TRUE(tivra_test::process_ends_within(grandchild)) << "grandchild " << grandchild << " outlived its group";
}
