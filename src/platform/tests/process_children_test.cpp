#include "platform/process_children.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

// A process of its own, so the test runner's other children never count.
TEST(ProcessChildren, AChildRunningOrStoppedCountsAndNoneIsNone) {
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The parent's child: reports its pid, then waits to be ended.
    const pid_t child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    (void)::write(to_parent[1], &child, sizeof child);
    ::pause();
    ::_exit(0);
  }
  pid_t child = 0;
  ASSERT_EQ(::read(to_parent[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  EXPECT_EQ(process_has_children(parent), std::optional<bool>(true));
  ::kill(child, SIGSTOP);  // a job stopped with Ctrl-Z is still a child
  EXPECT_EQ(process_has_children(parent), std::optional<bool>(true));
  EXPECT_EQ(process_has_children(child), std::optional<bool>(false));
  ::kill(child, SIGKILL);
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ::close(to_parent[0]);
  ::close(to_parent[1]);
  for (std::int64_t pid : {0LL, -1LL, 2147483648LL}) EXPECT_EQ(process_has_children(pid), std::nullopt) << pid;
}

}  // namespace
}  // namespace platform
