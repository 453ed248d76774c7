#include "supervision/supervision.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_test/temp_dir.hpp"

namespace supervision {
namespace {

class SupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("supervision");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    DELIBERATE_QUIT.store(false);
  }
  void TearDown() override {
    DELIBERATE_QUIT.store(false);
    temp_dir_.reset();
  }
  std::filesystem::path support() { return tivra_base::paths::app_support_dir(); }
  std::filesystem::path autostart() { return home_ / ".config" / "autostart" / "tivra-desktop.desktop"; }
  std::string relaunch_log() {
    ::testing::internal::CaptureStderr();
    relaunch_on_exit_if_crashed();
    return ::testing::internal::GetCapturedStderr();
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  std::filesystem::path home_;
};

TEST_F(SupervisionTest, TheSettingDrivesTheLoginItemAndTheUserQuitFlag) {
  // No file: keep-running is on, and reading registers the login item.
  auto s = get_keep_alive_setting();
  EXPECT_TRUE(s.keep_alive);
  EXPECT_FALSE(s.login_item_error);
  EXPECT_TRUE(std::filesystem::exists(autostart()));

  auto off = set_keep_alive_inner(false);
  EXPECT_FALSE(off.keep_alive);
  EXPECT_TRUE(DELIBERATE_QUIT.load());
  EXPECT_FALSE(std::filesystem::exists(autostart()));
  EXPECT_EQ(*tivra_base::read_file(support() / "supervision.json"), "{\n  \"keep_alive\": false\n}");
  EXPECT_FALSE(load_setting().keep_alive);

  auto on = set_keep_alive_inner(true);
  EXPECT_TRUE(on.keep_alive);
  EXPECT_FALSE(DELIBERATE_QUIT.load());
  auto entry = tivra_base::read_file(autostart());
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("Exec=\""), std::string::npos);
  // Removal (as uninstall does it) succeeds also when there is nothing left.
  EXPECT_TRUE(unregister_login_item());
  EXPECT_FALSE(std::filesystem::exists(autostart()));
  EXPECT_TRUE(unregister_login_item());
  EXPECT_TRUE(register_login_item());
  EXPECT_FALSE(app_bundle_path());  // a test program is never relaunched

  // A stored error is not returned; a missing or odd value reads as on.
  ASSERT_TRUE(tivra_base::atomic_write_file(support() / "supervision.json",
                                            R"({"keep_alive": false, "login_item_error": "old"})"));
  EXPECT_FALSE(load_setting().keep_alive);
  EXPECT_FALSE(load_setting().login_item_error);
  for (const char* text : {"{}", R"({"keep_alive": "no"})", "not json"}) {
    ASSERT_TRUE(tivra_base::atomic_write_file(support() / "supervision.json", text));
    EXPECT_TRUE(load_setting().keep_alive) << text;
  }
}

TEST_F(SupervisionTest, TheRelaunchDecisionFailsClosed) {
  DELIBERATE_QUIT.store(true);
  EXPECT_NE(relaunch_log().find("deliberate quit \u2014 not relaunching"), std::string::npos);
  DELIBERATE_QUIT.store(false);

  (void)set_keep_alive_inner(false);
  DELIBERATE_QUIT.store(false);
  EXPECT_NE(relaunch_log().find("keep-alive OFF \u2014 not relaunching on exit"), std::string::npos);
  (void)set_keep_alive_inner(true);

  ASSERT_TRUE(tivra_base::create_dirs(home_ / ".claude"));
  ASSERT_TRUE(tivra_base::atomic_write_file(home_ / ".claude" / "kill_switch_tivra", ""));
  std::string log = relaunch_log();
  EXPECT_NE(log.find("kill switch kill_switch_tivra present \u2014 refusing relaunch"), std::string::npos);
  EXPECT_NE(log.find("kill switch active \u2014 staying stopped (operator stop wins)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(support() / "supervision-crashes.json"));
  std::filesystem::remove(home_ / ".claude" / "kill_switch_tivra");

  ASSERT_TRUE(tivra_base::atomic_write_file(support() / "supervision-crashes.json", R"({"a": 1})"));
  EXPECT_NE(relaunch_log().find("is corrupt"), std::string::npos);
  ASSERT_TRUE(tivra_base::atomic_write_file(support() / "supervision-crashes.json", "[1,-2]"));
  EXPECT_NE(relaunch_log().find("is corrupt"), std::string::npos);
  EXPECT_EQ(*tivra_base::read_file(support() / "supervision-crashes.json"), "[1,-2]");

  // Only a missing history is an empty one: one that cannot be read keeps
  // the program stopped and is not replaced.
  std::filesystem::remove(support() / "supervision-crashes.json");
  ASSERT_TRUE(tivra_base::create_dirs(support() / "supervision-crashes.json"));
  log = relaunch_log();
  EXPECT_NE(log.find("CRASH-LOOP breaker FAIL-CLOSED \u2014 crash history"), std::string::npos) << log;
  EXPECT_NE(log.find("unreadable"), std::string::npos) << log;
  EXPECT_EQ(log.find("crash 1/5"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(support() / "supervision-crashes.json"));
  std::filesystem::remove(support() / "supervision-crashes.json");

  ::unsetenv("HOME");
  log = relaunch_log();
  EXPECT_NE(log.find("no HOME \u2014 cannot check kill switch; FAIL-CLOSED"), std::string::npos);
}

TEST_F(SupervisionTest, TheFifthExitInsideAMinuteTripsTheBreaker) {
  std::filesystem::remove(support() / "supervision-crashes.json");
  for (int i = 1; i <= 4; ++i) {
    std::string log = relaunch_log();
    EXPECT_NE(log.find("crash " + std::to_string(i) + "/5 within 60s window"), std::string::npos) << log;
    // No bundle on this system: counted, then not relaunched.
    EXPECT_NE(log.find("not in an .app bundle \u2014 cannot relaunch on exit"), std::string::npos);
  }
  std::string log = relaunch_log();
  EXPECT_NE(log.find("CRASH-LOOP breaker tripped \u2014 5 crashes in 60s (>= 5); staying stopped"), std::string::npos);
  auto text = tivra_base::read_file(support() / "supervision-crashes.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::count(text->begin(), text->end(), ','), 4);
  EXPECT_EQ(text->find(' '), std::string::npos);

  EXPECT_EQ(crash_history_after({100, 141, 200}, 200), (std::vector<std::uint64_t>{141, 200, 200}));
  EXPECT_EQ(crash_history_after({140, 141}, 200), (std::vector<std::uint64_t>{141, 200}));  // 60 s old drops
  EXPECT_EQ(crash_history_after({500}, 200), (std::vector<std::uint64_t>{500, 200}));      // future counts as 0
}

}  // namespace
}  // namespace supervision
