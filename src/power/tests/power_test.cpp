#include "power/power.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_test/temp_dir.hpp"

namespace power {
namespace {

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("power");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    auto sleep = tivra_base::find_program("sleep");
    ASSERT_TRUE(sleep);
    set_keep_awake_command([s = sleep->string()] { return std::vector<std::string>{s, "30"}; });
  }
  void TearDown() override {
    stop_assertion();
    set_keep_awake_command(nullptr);
    temp_dir_.reset();
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  std::filesystem::path home_;
};

TEST_F(PowerTest, TheSwitchIsStoredAndHoldsExactlyOneChild) {
  EXPECT_FALSE(load_setting());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(set_keep_awake(true).keep_awake);
  auto first = held_child_pid();
  ASSERT_TRUE(first);
  EXPECT_TRUE(set_keep_awake(true).keep_awake);
  EXPECT_EQ(held_child_pid(), first);  // turning it on twice starts one child
  EXPECT_TRUE(load_setting());
  auto file = tivra_base::read_file(tivra_base::paths::app_support_dir() / "power.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "{\n  \"keep_awake\": true\n}");

  // Killed from outside: the next start replaces it.
  ::kill(static_cast<pid_t>(*first), SIGKILL);
  for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(*first), 0) == 0; ++i) ::usleep(10000);
  start_assertion();
  auto second = held_child_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);

  EXPECT_FALSE(set_keep_awake(false).keep_awake);
  EXPECT_FALSE(held_child_pid());
  stop_assertion();  // nothing held: writes nothing
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tivra] power: keep-awake ON (caffeinate pid=" + std::to_string(*first) + ")"),
            std::string::npos);
  EXPECT_NE(log.find("[tivra] power: keep-awake OFF (caffeinate pid=" + std::to_string(*second) + " released)"),
            std::string::npos);
  EXPECT_EQ(log.find("released", log.find("released") + 1), std::string::npos);
  EXPECT_FALSE(load_setting());
}

// The advice (and the doctor's sleep check, which shows it) says the
// computer won't sleep only while the holder runs.
TEST_F(PowerTest, TheAdviceSaysItWontSleepOnlyWhileTheHolderRuns) {
  ::testing::internal::CaptureStderr();
  auto says_held = [] {
    auto advice = sleep_recommendation();
    return advice.ok && advice.detail.find("won't sleep") != std::string::npos;
  };
  auto says_unheld = [] {
    auto advice = sleep_recommendation();
    return !advice.ok && advice.detail.find("nothing is holding") != std::string::npos &&
           advice.detail.find("won't sleep") == std::string::npos;
  };
  ASSERT_TRUE(set_keep_awake(true).keep_awake);
  EXPECT_TRUE(holder_running());
  EXPECT_TRUE(says_held());

  // Killed from outside.
  auto pid = held_child_pid();
  ASSERT_TRUE(pid);
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
  for (int i = 0; i < 500 && holder_running(); ++i) ::usleep(10000);
  EXPECT_FALSE(holder_running());
  EXPECT_TRUE(says_unheld());

  // The holder cannot start at all.
  stop_assertion();
  set_keep_awake_command([] { return std::expected<std::vector<std::string>, std::string>(std::unexpected(std::string("none"))); });
  ASSERT_TRUE(set_keep_awake(true).keep_awake);
  EXPECT_FALSE(held_child_pid());
  EXPECT_TRUE(says_unheld());
  (void)::testing::internal::GetCapturedStderr();
}

TEST_F(PowerTest, AnUnreadableOrInvalidSettingReadsAsOff) {
  auto dir = tivra_base::paths::app_support_dir();
  ASSERT_TRUE(tivra_base::create_dirs(dir));
  for (const char* text : {"", "{", "[]", "{\"keep_awake\": \"yes\"}", "{\"other\": true}"}) {
    ASSERT_TRUE(tivra_base::atomic_write_file(dir / "power.json", text));
    EXPECT_FALSE(load_setting()) << text;
  }
  ::unsetenv("HOME");
  EXPECT_FALSE(load_setting());
}

TEST(SleepAdvice, ReadsTheTimersOfEachSection) {
  struct Case {
    const char* out;
    bool ok;
    const char* detail;
  };
  const Case cases[] = {
      {"Battery Power:\n sleep 10\nAC Power:\n sleep 0\n", false,
       "Your " TIVRA_COMPUTER " is set to sleep after 10 minutes on battery. Tivra can't reach a sleeping " TIVRA_COMPUTER ". Turn on \"Keep my " TIVRA_COMPUTER " "
       "awake for Tivra\" above, or adjust System Settings \u2192 Energy / Battery."},
      {"AC Power:\r\n sleep                1\r\n displaysleep 10\r\nBattery Power:\n sleep 5\n", false,
       "Your " TIVRA_COMPUTER " is set to sleep after 1 minute on power and after 5 minutes on battery. Tivra can't reach a sleeping "
       TIVRA_COMPUTER ". Turn on \"Keep my " TIVRA_COMPUTER " awake for Tivra\" above, or adjust System Settings \u2192 Energy / Battery."},
      {"AC Power:\n sleep 0\nBattery Power:\n sleep 0\n", true,
       "Your " TIVRA_COMPUTER " is set to never sleep, so your phone can always reach it."},
      {" sleep 10\nUPS Power:\n sleep 3\nAC Power:\n sleep ten\n", true,
       "Couldn't determine your " TIVRA_COMPUTER "'s sleep timer. If your phone can't reach your " TIVRA_COMPUTER ", turn on \"Keep my " TIVRA_COMPUTER " awake "
       "for Tivra\"."},
      {"AC Power:\n sleep +2\n sleep 0\n", true, "Your " TIVRA_COMPUTER " is set to never sleep, so your phone can always reach it."},
  };
  for (const auto& c : cases) {
    auto r = recommendation_from_pmset(c.out);
    EXPECT_EQ(r.ok, c.ok) << c.out;
    EXPECT_EQ(r.detail, c.detail) << c.out;
  }
}

}  // namespace
}  // namespace power
