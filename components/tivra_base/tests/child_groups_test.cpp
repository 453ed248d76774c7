// Every child the runner starts ends with the process that started it: at a
// stop (a grace, then a kill, the whole group), and through the guard when
// that process is killed outright. Each case runs in a forked process of
// its own, since a stop is for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tivra_base/child_groups.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string groups_text_of(const fs::path& p) {
  auto t = tivra_base::read_file(p);
  return t ? *t : std::string();
}

bool groups_pid_lives(pid_t pid) {
  const std::string stat = groups_text_of("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

std::vector<pid_t> groups_pids_in(const fs::path& p) {
  std::vector<pid_t> pids;
  std::istringstream lines(groups_text_of(p));
  for (std::string line; std::getline(lines, line);) {
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (ec == std::errc{} && end == line.data() + line.size() && pid > 0) pids.push_back(pid);
  }
  return pids;
}

template <typename Pred>
bool groups_eventually(Pred pred, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

class ChildGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("groups");
    dir_ = temp_dir_->path();
  }
  void TearDown() override {
    for (pid_t pid : groups_pids_in(pids()))
      if (groups_pid_lives(pid)) ::kill(pid, SIGKILL);
    temp_dir_.reset();
  }
  fs::path pids() const { return dir_ / "pids"; }

  // A shell that writes its pid and a grandchild's, both in its group, and
  // waits; `ignore_term` makes the shell ignore SIGTERM.
  tivra_base::ProcessSpec lingering(bool ignore_term) const {
    tivra_base::ProcessSpec shell;
    const std::string trap = ignore_term ? "trap '' TERM; " : "";
    shell.argv = {"/bin/sh", "-c",
                  trap + "sleep 600 & echo $! >> \"$1\"; echo $$ >> \"$1\"; while :; do sleep 1; done", "sh",
                  pids().string()};
    shell.deadline = std::chrono::minutes(10);
    return shell;
  }

  // Runs `body` in a forked process and returns its exit status.
  template <typename Body>
  int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
};

TEST_F(ChildGroups, AStopEndsEveryGroupAndNothingStartsAfterIt) {
  for (bool ignore_term : {false, true}) {
    SCOPED_TRACE(ignore_term ? "shell ignores SIGTERM" : "plain");
    std::error_code ec;
    fs::remove(pids(), ec);
    const int status = in_child([&] {
      std::vector<tivra_base::RunningProcess> held;
      auto running = tivra_base::start_process(lingering(ignore_term));
      if (!running) return 1;
      held.push_back(std::move(*running));
      // A waiter on another thread, as the desktop's runs have: it learns
      // that the stop ended its run, which is no failure of the program.
      bool waited_run_ended_by_stop = false;
      std::thread waiter([&] {
        auto again = tivra_base::start_process(lingering(ignore_term));
        if (again) waited_run_ended_by_stop = again->wait().ended_by_stop;
      });
      if (!groups_eventually([&] { return groups_pids_in(pids()).size() == 4 && tivra_base::tracked_child_groups() == 2; }))
        return 2;
      if (tivra_base::end_child_groups(300ms) != 2) return 3;
      waiter.join();
      if (!waited_run_ended_by_stop || !held.front().wait().ended_by_stop) return 7;
      for (pid_t pid : groups_pids_in(pids()))
        if (!groups_eventually([&] { return !groups_pid_lives(pid); }, 10s)) return 4;
      // A refused start says so by its value, not only its words.
      auto late = tivra_base::run_process(lingering(false));
      if (late || late.error().text != tivra_base::kStoppingText || !tivra_base::ended_by_stop(late)) return 5;
      return tivra_base::child_groups_stopping() ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(ChildGroups, TheGuardEndsTheGroupsOfAProcessKilledOutright) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    ::close(ready[0]);
    auto running = tivra_base::start_process(lingering(true));
    if (!running) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_TRUE(groups_eventually([&] { return groups_pids_in(pids()).size() == 2; }));
  for (pid_t pid : groups_pids_in(pids())) EXPECT_TRUE(groups_pid_lives(pid));

  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  for (pid_t pid : groups_pids_in(pids())) EXPECT_TRUE(groups_eventually([&] { return !groups_pid_lives(pid); })) << pid;
}

// A quick child its caller waits for costs no guard, and still ends at a
// stop; a longer deadline, or any other child, brings the guard.
TEST_F(ChildGroups, AShortWaitedChildForksNoGuardAndStillEndsAtAStop) {
  const int status = in_child([&] {
    tivra_base::ProcessSpec quick;
    quick.argv = {"/bin/sh", "-c", "exit 0"};
    quick.short_and_waited = true;
    quick.deadline = tivra_base::kShortChildDeadline;
    auto ran = tivra_base::run_process(quick);
    if (!ran || !ran->success()) return 1;
    if (tivra_base::child_guard_pid()) return 2;
    auto lingering_short = lingering(true);
    lingering_short.short_and_waited = true;
    lingering_short.deadline = tivra_base::kShortChildDeadline;
    auto held = tivra_base::start_process(lingering_short);
    if (!held) return 3;
    if (!groups_eventually([&] { return groups_pids_in(pids()).size() == 2; })) return 4;
    if (tivra_base::child_guard_pid() || tivra_base::tracked_child_groups() != 1) return 5;
    if (tivra_base::end_child_groups(300ms) != 1) return 6;
    for (pid_t pid : groups_pids_in(pids()))
      if (!groups_eventually([&] { return !groups_pid_lives(pid); }, 10s)) return 7;
    return 0;
  });
  EXPECT_EQ(status, 0);
  const int longer = in_child([] {
    tivra_base::ProcessSpec slow;
    slow.argv = {"/bin/sh", "-c", "exit 0"};
    slow.short_and_waited = true;
    slow.deadline = tivra_base::kShortChildDeadline + 1ms;
    auto ran = tivra_base::run_process(slow);
    if (!ran || !ran->success()) return 1;
    return tivra_base::child_guard_pid() ? 0 : 2;
  });
  EXPECT_EQ(longer, 0) << "a deadline past the short one keeps the guard";
}

TEST_F(ChildGroups, AChildReapedBeforeTheStopIsNoLongerListed) {
  const int status = in_child([] {
    tivra_base::ProcessSpec quick;
    quick.argv = {"/bin/sh", "-c", "exit 3"};
    auto r = tivra_base::run_process(quick);
    if (!r || r->exit_code != 3) return 1;
    if (tivra_base::tracked_child_groups() != 0) return 2;
    return tivra_base::end_child_groups(100ms) == 0 ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
