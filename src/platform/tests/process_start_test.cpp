#include "platform/process_start.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace platform {
namespace {

std::int64_t seconds_since_epoch_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ProcessStart, AProcessStartedNowIsNowAndNoneIsNothing) {
  const std::int64_t before = seconds_since_epoch_now();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto started = process_start_time(child);
  const std::int64_t after = seconds_since_epoch_now();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(started);
  // The boot time the start is counted from is whole seconds.
  EXPECT_GE(*started, before - 1);
  EXPECT_LE(*started, after + 1);
  for (std::int64_t pid : {0LL, -1LL, 2147483648LL}) EXPECT_EQ(process_start_time(pid), std::nullopt) << pid;
}

}  // namespace
}  // namespace platform
