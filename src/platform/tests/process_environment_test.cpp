#include "platform/process_environment.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

TEST(ProcessEnvironment, ReadsWhatAProcessWasStartedWith) {
  // The shell says it runs, then waits on a pipe the test holds: it stays
  // the process started with that environment.
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char mark[] = "TIVRA_TEST_MARK=a=b c";
    char near[] = "TIVRA_TEST_MARKED=other";
    char empty[] = "TIVRA_TEST_EMPTY=";
    char* env[] = {near, mark, empty, nullptr};
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("echo >&3; read line"), nullptr};
    ::dup2(ready[1], 3);
    ::dup2(hold[0], 0);
    ::execve("/bin/sh", argv, env);
    ::_exit(127);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(process_environment_value(child, "TIVRA_TEST_MARK"), std::optional<std::string>("a=b c"));
  EXPECT_EQ(process_environment_value(child, "TIVRA_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(process_environment_value(child, "TIVRA_TEST_MAR"), std::nullopt);
  EXPECT_EQ(process_environment_value(child, "HOME"), std::nullopt);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(hold[1]);
  EXPECT_EQ(process_environment_value(child, "TIVRA_TEST_MARK"), std::nullopt) << "a process that is gone";
  for (std::int64_t pid : {0LL, -1LL, 2147483648LL}) EXPECT_EQ(process_environment_value(pid, "PATH"), std::nullopt);
}

TEST(ProcessEnvironment, BlockEntries) {
  using namespace std::string_literals;
  const std::string block = "A=1\0AB=2\0B=x=y\0C\0A=again"s;
  EXPECT_EQ(environment_block_value(block, "A"), std::optional<std::string>("1"));
  EXPECT_EQ(environment_block_value(block, "AB"), std::optional<std::string>("2"));
  EXPECT_EQ(environment_block_value(block, "B"), std::optional<std::string>("x=y"));
  EXPECT_EQ(environment_block_value(block, "C"), std::nullopt);
  EXPECT_EQ(environment_block_value(block, ""), std::nullopt);
  EXPECT_EQ(environment_block_value("D=last"s, "D"), std::optional<std::string>("last"));
}

}  // namespace
}  // namespace platform
