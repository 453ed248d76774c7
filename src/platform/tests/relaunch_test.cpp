#include "platform/relaunch.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/login_item.hpp"
#include "platform/program_path.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_test/temp_dir.hpp"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__

// Only the desktop program starts itself again: a test program (or any
// helper) relaunching itself would start copies of itself without end.
TEST(Relaunch, OnlyTheDesktopProgramIsStartedAgain) { EXPECT_FALSE(app_bundle_path()); }

// An upgrade replaces the running program's file: the kernel's link then
// reads "<path> (deleted)", and what starts the program again names <path>,
// where the new program is. A path with no program any more is a failure,
// and the login item reports it rather than write an entry that starts
// nothing.
TEST(Relaunch, TheInstalledPathIsNamedAfterAnUpgradeReplacedTheProgram) {
  tivra_test::TempDir dir{"installed"};
  const fs::path program = dir.path() / "tivra-desktop";
  ASSERT_TRUE(tivra_base::atomic_write_file(program, "#!/bin/sh\n", 0700));
  ASSERT_TRUE(tivra_base::atomic_write_file(dir.path() / "notes", "text", 0600));
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {program, program},
      {program.string() + " (deleted)", program},
      {dir.path() / "gone (deleted)", std::nullopt},
      {dir.path() / "gone", std::nullopt},
      {dir.path() / "notes", std::nullopt},  // no program
  };
  for (const auto& [link, installed] : cases) {
    auto found = installed_program_at(link);
    EXPECT_EQ(found ? std::optional<fs::path>(*found) : std::nullopt, installed) << link;
    if (!found) {
      EXPECT_NE(found.error().find("no longer at"), std::string::npos) << found.error();
    }
  }

  const std::string config = (dir.path() / "config").string();
  const char* had = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = had ? std::optional<std::string>(had) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path entry = fs::path(config) / "autostart" / "tivra-desktop.desktop";
  EXPECT_FALSE(register_login_item_for(installed_program_at(dir.path() / "gone (deleted)")));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(register_login_item_for(installed_program_at(program.string() + " (deleted)")));
  const std::string text = tivra_base::read_file(entry).value_or("");
  EXPECT_NE(text.find("Exec=\"" + program.string() + "\"\n"), std::string::npos) << text;
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

// The replacement gets the replaced pid in its environment, runs detached
// and inherits none of this process's descriptors.
TEST(Relaunch, TheDetachedProgramGetsThePidAndNoDescriptors) {
  tivra_test::TempDir dir{"relaunch"};
  const int leaked = ::open(dir.path().c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  const auto out = dir.path() / "out";
  const std::string script = "{ printf '%s\\n' \"$" + std::string(RELAUNCH_AFTER_PID_VAR) + "\"; if [ -e /proc/self/fd/" +
                             std::to_string(leaked) + " ]; then echo open; else echo closed; fi; } > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
  ASSERT_TRUE(tivra_base::spawn_detached({"/bin/sh", "-c", script, "sh", out.string()},
                                         {{RELAUNCH_AFTER_PID_VAR, "4242"}}));
  ::close(leaked);
  for (int i = 0; i < 600 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tivra_base::read_file(out).value_or("missing"), "4242\nclosed\n");
  EXPECT_FALSE(std::getenv(RELAUNCH_AFTER_PID_VAR));  // set for the child only

  EXPECT_FALSE(tivra_base::spawn_detached({(dir.path() / "no-such-program").string()}));
}

// The replacement waits until the old instance has ended; an ended process
// that its parent has not reaped yet counts as ended.
TEST(Relaunch, TheReplacementWaitsForTheOldInstanceToEnd) {
  pid_t old = 0;
  std::string prog = "/bin/sleep", secs = "300";
  char* argv[] = {prog.data(), secs.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&old, prog.c_str(), nullptr, nullptr, argv, environ), 0);
  ::setenv(RELAUNCH_AFTER_PID_VAR, std::to_string(old).c_str(), 1);

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    await_replaced_instance();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "returned while the old instance still ran";
  ::kill(old, SIGKILL);  // left a zombie: not reaped until after the wait
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(std::getenv(RELAUNCH_AFTER_PID_VAR));
  ::waitpid(old, nullptr, 0);

  // Without the variable, or with junk in it, nothing waits.
  await_replaced_instance();
  ::setenv(RELAUNCH_AFTER_PID_VAR, "12ab", 1);
  await_replaced_instance();
  EXPECT_FALSE(std::getenv(RELAUNCH_AFTER_PID_VAR));
}

#endif

}  // namespace
}  // namespace platform
