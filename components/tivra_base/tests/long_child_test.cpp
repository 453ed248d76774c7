#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tivra_base/files.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_test/process_state.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

bool long_child_wait_gone(pid_t pid) { return tivra_test::process_ends_within(pid, std::chrono::seconds(30)); }

// A child reading its lifeline ends when the process that started it ends,
// however it ends (here: _exit with the handle never released), and when
// the handle kills it.
TEST(LongChildLifeline, TheChildEndsWithItsStarter) {
  const tivra_test::TempDir scratch("lifeline");
  const fs::path& dir = scratch.path();
  const fs::path pid_file = dir / "pid";
  const std::string script = "echo $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() + ".tmp' '" +
                             pid_file.string() + "' && exec cat";
  pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    auto child = tivra_base::spawn_long_child({"sh", "-c", script}, tivra_base::ChildInput::Lifeline);
    if (!child) ::_exit(3);
    for (int i = 0; i < 3000 && !fs::exists(pid_file); ++i) ::usleep(10000);
    ::_exit(fs::exists(pid_file) ? 0 : 4);  // the handle is never destroyed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const pid_t reader = static_cast<pid_t>(std::stol(tivra_base::read_file(pid_file).value_or("0")));
  ASSERT_GT(reader, 0);
  EXPECT_TRUE(long_child_wait_gone(reader));

  // Held here: alive while held, gone once killed. Without a lifeline the
  // same child reads /dev/null and ends at once.
  fs::remove(pid_file);
  auto held = tivra_base::spawn_long_child({"cat"}, tivra_base::ChildInput::Lifeline);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->running());
  const pid_t pid = held->pid();
  held->kill_and_wait();
  EXPECT_TRUE(tivra_test::process_ended(pid));
  auto plain = tivra_base::spawn_long_child({"cat"});
  ASSERT_TRUE(plain);
  for (int i = 0; i < 3000 && plain->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(plain->running());
}

}  // namespace
