#include "platform/process_name.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(ProcessName, AProcessGoesByTheNameItSetAndNoneByNothing) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#ifdef __linux__
    ::prctl(PR_SET_NAME, "tmux: server");
#endif
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const auto named = process_name(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
#ifdef __linux__
  EXPECT_EQ(named, "tmux: server");
#else
  EXPECT_TRUE(named && !named->empty());
#endif
  EXPECT_EQ(process_name(child), std::nullopt) << "a process that is gone";
  for (std::int64_t pid : {0LL, -1LL, 2147483648LL}) EXPECT_EQ(process_name(pid), std::nullopt) << pid;
}

}  // namespace
}  // namespace platform
