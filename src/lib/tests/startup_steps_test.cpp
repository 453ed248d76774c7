#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/tmux_env.hpp"
#include "lib/trace_log.hpp"

namespace {

TEST(BootLine, SystemTimeDebugForm) {
  timespec t{};
  t.tv_sec = 1700000000;
  t.tv_nsec = 5;
  EXPECT_EQ(tivra_desktop::boot_line(42, t),
            "=== [tivra] boot pid=42 time=SystemTime { tv_sec: 1700000000, tv_nsec: 5 } ===");
}

TEST(TmuxEnv, StripsOnlyWhatWasInheritedInOrder) {
  ::setenv("TMUX", "/tmp/tmux-1/default,1,0", 1);
  ::setenv("TMUX_PANE", "%1", 1);
  ::unsetenv("TMUX_TMPDIR");
  testing::internal::CaptureStderr();
  auto line = tivra_desktop::strip_inherited_tmux_env();
  const auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[tivra] WARNING: launched from inside tmux — stripping TMUX env (TMUX, TMUX_PANE)");
  EXPECT_EQ(err, *line + "\n");
  EXPECT_EQ(std::getenv("TMUX"), nullptr);
  EXPECT_EQ(std::getenv("TMUX_PANE"), nullptr);

  ::setenv("TMUX_TMPDIR", "/tmp/x", 1);
  EXPECT_EQ(*tivra_desktop::strip_inherited_tmux_env(),
            "[tivra] WARNING: launched from inside tmux — stripping TMUX env (TMUX_TMPDIR)");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tivra_desktop::strip_inherited_tmux_env());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
