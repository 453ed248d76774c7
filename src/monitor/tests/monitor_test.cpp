#include "monitor/monitor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host_memory.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("monitor");
    dir_ = temp_dir_->path();
    ::setenv("TIVRA_MASTER_KILL_SWITCH_PATH", (dir_ / "master").c_str(), 1);
    ::setenv("TIVRA_KILL_SWITCH_PATH", (dir_ / "tivra").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TIVRA_MASTER_KILL_SWITCH_PATH");
    ::unsetenv("TIVRA_KILL_SWITCH_PATH");
    temp_dir_.reset();
  }
  monitor::Monitor constrained() {
    return monitor::Monitor::with_budget(monitor::HardwareTier::Constrained,
                                         monitor::budget_for(monitor::HardwareTier::Constrained));
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
};

TEST(MonitorTiers, BoundariesAndBudgets) {
  using monitor::HardwareTier;
  EXPECT_EQ(monitor::tier_for_ram_bytes(0), HardwareTier::Constrained);
  EXPECT_EQ(monitor::tier_for_ram_bytes(20 * GIB), HardwareTier::Constrained);
  EXPECT_EQ(monitor::tier_for_ram_bytes(20 * GIB + 1), HardwareTier::Standard);
  EXPECT_EQ(monitor::tier_for_ram_bytes(72 * GIB), HardwareTier::Standard);
  EXPECT_EQ(monitor::tier_for_ram_bytes(72 * GIB + 1), HardwareTier::High);
  EXPECT_EQ(monitor::budget_for(HardwareTier::Standard), (monitor::TierBudget{4, 2, 8, 4}));
  EXPECT_EQ(monitor::budget_for(HardwareTier::High), (monitor::TierBudget{8, 4, 16, 8}));
  EXPECT_EQ(monitor::budget_text(monitor::budget_for(HardwareTier::Constrained)),
            "TierBudget { max_concurrent_chats_total: 2, max_concurrent_chats_per_pair: 1, max_concurrent_gh_total: "
            "4, max_concurrent_gh_per_pair: 2 }");
}

TEST(MonitorHost, ReadsThisMachinesMemoryAndLogsTheTier) {
  auto bytes = platform::host_total_ram_bytes();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_GT(*bytes, 64u * 1024 * 1024);
  testing::internal::CaptureStderr();
  auto m = monitor::Monitor::from_host();
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[tivra-monitor] hardware tier=", 0), 0u) << err;
  EXPECT_NE(err.find(" ram_bytes=" + std::to_string(*bytes) + " budget=TierBudget { "), std::string::npos) << err;
  EXPECT_EQ(m.tier(), monitor::tier_for_ram_bytes(*bytes));
}

TEST_F(MonitorTest, GlobalThenPerPairLimitsAndKindsCountApart) {
  auto m = constrained();
  auto a1 = m.try_acquire("pair-a", monitor::OpKind::Chat);
  ASSERT_TRUE(a1);
  auto a2 = m.try_acquire("pair-a", monitor::OpKind::Chat);
  ASSERT_FALSE(a2);
  EXPECT_EQ(a2.error().message(), "per-pair chat limit reached (1/1)");
  auto b1 = m.try_acquire("pair-b", monitor::OpKind::Chat);
  ASSERT_TRUE(b1);
  // Both limits reached for pair-a: the global one is reported.
  auto c1 = m.try_acquire("pair-a", monitor::OpKind::Chat);
  ASSERT_FALSE(c1);
  EXPECT_EQ(c1.error().message(), "global chat limit reached (2/2)");
  EXPECT_EQ(m.try_acquire("pair-c", monitor::OpKind::Chat).error().message(), "global chat limit reached (2/2)");
  // GitHub work is counted apart from chats.
  auto g1 = m.try_acquire("pair-a", monitor::OpKind::Gh);
  auto g2 = m.try_acquire("pair-a", monitor::OpKind::Gh);
  ASSERT_TRUE(g1 && g2);
  EXPECT_EQ(m.try_acquire("pair-a", monitor::OpKind::Gh).error().message(), "per-pair gh limit reached (2/2)");
  // Dropping a permit gives its slot back.
  { auto gone = std::move(*b1); }
  EXPECT_TRUE(m.try_acquire("pair-c", monitor::OpKind::Chat));
}

// The check and the increment are one step: racing callers never take
// more slots than the budget has, and permits dropped on other threads
// give every slot back.
TEST_F(MonitorTest, RacingCallersNeverExceedTheBudget) {
  auto m = constrained();
  for (int round = 0; round < 20; ++round) {
    std::mutex mu;
    std::vector<monitor::Permit> admitted;
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
      callers.emplace_back([&, i] {
        auto p = m.try_acquire("pair-" + std::to_string(i), monitor::OpKind::Gh);
        if (!p) return;
        std::lock_guard lock(mu);
        admitted.push_back(std::move(*p));
      });
    for (auto& t : callers) t.join();
    ASSERT_EQ(admitted.size(), 4u) << "round " << round;
    std::thread([taken = std::move(admitted)] {}).join();
  }
}

TEST_F(MonitorTest, KillSwitchMarkersRefuseAtOnceAndClearWithoutRestart) {
  auto m = constrained();
  std::ofstream(dir_ / "tivra") << "";
  EXPECT_EQ(m.try_acquire("p", monitor::OpKind::Chat).error().message(), "kill switch tripped (tivra)");
  fs::create_directory(dir_ / "master");  // a folder counts as a marker too
  EXPECT_EQ(m.try_acquire("p", monitor::OpKind::Gh).error().message(), "kill switch tripped (master)");
  fs::remove(dir_ / "master");
  fs::remove(dir_ / "tivra");
  fs::create_symlink(dir_ / "nowhere", dir_ / "master");  // dangling: no marker
  EXPECT_TRUE(m.try_acquire("p", monitor::OpKind::Chat));
}

TEST(MonitorPaths, HomeUnsetFallsBackToTheWorkingFolder) {
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  ::unsetenv("HOME");
  ::unsetenv("TIVRA_MASTER_KILL_SWITCH_PATH");
  ::unsetenv("TIVRA_KILL_SWITCH_PATH");
  auto m = monitor::Monitor::with_budget(monitor::HardwareTier::High, monitor::budget_for(monitor::HardwareTier::High));
  EXPECT_EQ(m.master_kill_switch_path(), fs::path("./.claude/kill_switch"));
  EXPECT_EQ(m.tivra_kill_switch_path(), fs::path("./.claude/kill_switch_tivra"));
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

}  // namespace
