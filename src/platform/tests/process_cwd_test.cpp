#include "platform/process_cwd.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace platform {
namespace {

TEST(ProcessCwd, LsofFieldOutput) {
  EXPECT_EQ(parse_lsof_cwd("p123\nfcwd\nn/Users/me/code\n"), "/Users/me/code");
  EXPECT_EQ(parse_lsof_cwd("p123\r\nfcwd\r\nn/Users/me/my code \r\n"), "/Users/me/my code ");
  EXPECT_EQ(parse_lsof_cwd("p1\nnfoo\nn/first\nn/second"), "/first");
  for (const char* none : {"", "p123\nfcwd\n", "nfoo\n", "p1\n n/indented\n"}) EXPECT_FALSE(parse_lsof_cwd(none)) << none;
}

TEST(ProcessCwd, OwnProcessAndImpossiblePids) {
  EXPECT_EQ(process_cwd(::getpid()), std::filesystem::current_path().string());
  for (std::int64_t pid : {0LL, -5LL, 2147483648LL}) EXPECT_FALSE(process_cwd(pid)) << pid;
}

}  // namespace
}  // namespace platform
