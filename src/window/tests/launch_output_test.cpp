// The standard output the program was started with, kept for what the user
// must see there once the streams go to the trace log.
#include "window/launch_output.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace window {
namespace {

// Points standard output (and, when `same_as_stderr`, standard error) at
// `fd` while a LaunchOutput is kept, then puts them back.
LaunchOutput keep_output_of(int fd, bool same_as_stderr) {
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(fd, 1);
  if (same_as_stderr) ::dup2(fd, 2);
  LaunchOutput kept = LaunchOutput::keep_standard_output();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  return kept;
}

std::string read_all(int fd) {
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

TEST(LaunchOutput, WritesWhereTheProgramWasStartedButNeverIntoTheLogTwice) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  {
    LaunchOutput out = keep_output_of(p[1], false);
    EXPECT_FALSE(out.is_terminal());
    out.write("code\n");
    LaunchOutput moved = std::move(out);
    moved.write("again\n");
    out.write("nothing: moved from\n");
  }
  ::close(p[1]);
  EXPECT_EQ(read_all(p[0]), "code\nagain\n");
  ::close(p[0]);

  // Started with standard output on the file standard error goes to (the
  // trace log, or no log and both on one terminal): the log's copy is the
  // one shown.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  {
    const int saved_err = ::dup(2);
    ::dup2(p[1], 2);
    LaunchOutput out = keep_output_of(p[1], true);
    out.write("twice?\n");
    ::dup2(saved_err, 2);
    ::close(saved_err);
  }
  ::close(p[1]);
  EXPECT_EQ(read_all(p[0]), "");
  ::close(p[0]);

  // A reader that is gone only loses the text.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  LaunchOutput orphan = keep_output_of(p[1], false);
  ::close(p[1]);
  ::close(p[0]);
  orphan.write("nobody reads this\n");
  SUCCEED() << "no SIGPIPE ended the test";

  // Closed standard output keeps nothing.
  const int saved_out = ::dup(1);
  ::close(1);
  LaunchOutput none = LaunchOutput::keep_standard_output();
  ::dup2(saved_out, 1);
  ::close(saved_out);
  EXPECT_FALSE(none.is_terminal());
  none.write("nowhere\n");
}

TEST(LaunchOutput, KnowsATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(keep_output_of(slave, false).is_terminal());
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace window
