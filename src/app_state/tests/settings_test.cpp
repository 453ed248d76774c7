#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "app_state/settings.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_state;
using tivra_base::Json;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("settings");
    home_ = temp_dir_->path();
    for (const char* name : {"HOME", "TIVRA_GATE_TEST_PATHS", "TIVRA_MASTER_KILL_SWITCH_PATH"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
    temp_dir_.reset();
  }
  Json reply() { return settings_modes_response(reader_, "pair-1"); }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
  std::map<std::string, std::string> rows_;
  PairSettingReader reader_ = [this](std::string_view pair, std::string_view key) -> std::optional<std::string> {
    if (pair != "pair-1") return std::nullopt;
    auto it = rows_.find(std::string(key));
    if (it == rows_.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SettingsAllowList, KeysAndValues) {
  struct Case {
    const char* key;
    const char* value;
    bool allowed;
  };
  const Case cases[] = {
      {"owner_user_id", "   ", false}, {"owner_user_id", " u-1 ", true},   {"approval_mode", "Standard", false},
      {"approval_mode", "full_auto", true}, {"kill_switch_mode", "on", true}, {"claude_mode", "Raw", false},
      {"claude_mode", "raw", true},     {"autodeploy_mode", "review_then_deploy", true},
      {"reviewer_mode", "triple", true}, {"reviewer_mode", "triple ", false}, {"kill_switch", "on", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_setting_value(c.key, c.value), c.allowed) << c.key << "=" << c.value;
  EXPECT_FALSE(is_allowed_setting_key("kill_switch"));
  EXPECT_TRUE(is_allowed_setting_key("autodeploy_mode"));
}

TEST_F(SettingsTest, DefaultsWithNothingStored) {
  EXPECT_EQ(tivra_base::dump_compact(reply()),
            R"({"approval_mode":"assisted","reviewer_mode":"single","kill_switch_mode":"auto","claude_mode":"tiv",)"
            R"("autodeploy_mode":"off","kill_switch_active":false,"kill_switch_state":"off"})");
  // A store that fails for every read gives the same reply.
  EXPECT_EQ(settings_modes_response(nullptr, "pair-1"), reply());
}

TEST_F(SettingsTest, ReadsThePairsRowsFromThePairStore) {
  auto store = pair_store::Database::open(home_ / "sessions.db");
  ASSERT_TRUE(store);
  std::string pair = pair_store::pair_id_for("phone", "desktop");
  ASSERT_TRUE((*store)->set_setting(pair, "claude_mode", "raw"));
  ASSERT_TRUE((*store)->set_setting(pair, "autodeploy_mode", "review_then_deploy"));
  Json r = settings_modes_response(**store, pair);
  EXPECT_EQ(r["claude_mode"], "raw");
  EXPECT_EQ(r["autodeploy_mode"], "review_then_deploy");
  // An invalid pair id is a store failure: defaults, no error.
  EXPECT_EQ(settings_modes_response(**store, "not-a-pair-id")["claude_mode"], "tiv");
}

TEST_F(SettingsTest, ModeKeysAreMirroredIntoTheirFiles) {
  for (const char* key : {"owner_user_id", "claude_mode", "autodeploy_mode"})
    EXPECT_FALSE(write_mode_file_for_key(key, "raw")) << key;
  EXPECT_FALSE(fs::exists(home_ / ".claude"));
  EXPECT_FALSE(write_mode_file_for_key("approval_mode", "full_auto"));
  EXPECT_FALSE(write_mode_file_for_key("reviewer_mode", "triple"));
  EXPECT_EQ(tivra_base::read_file(home_ / ".claude/tivra_approval_mode.json").value(), R"({"mode":"full_auto"})");
  EXPECT_EQ(write_mode_file_for_key("kill_switch_mode", "sideways").value(),
            "invalid mode: \"sideways\" (expected one of on, auto, recommend, off)");
  Json r = reply();
  EXPECT_EQ(r["approval_mode"], "full_auto");
  EXPECT_EQ(r["reviewer_mode"], "triple");
}

TEST_F(SettingsTest, KillSwitchStateFollowsFileAndMarkers) {
  rows_["kill_switch_mode"] = "on";  // the pair's word is reported apart from the file
  rows_["claude_mode"] = "raw";
  rows_["autodeploy_mode"] = "sometimes";
  ASSERT_FALSE(write_mode_file_for_key("kill_switch_mode", "auto"));
  Json r = reply();
  EXPECT_EQ(r["kill_switch_mode"], "auto");
  EXPECT_EQ(r["claude_mode"], "raw");
  EXPECT_EQ(r["autodeploy_mode"], "off");
  EXPECT_EQ(r["kill_switch_state"], "armed");

  touch(home_ / ".claude/tivra_kill_switch_auto_trip");
  EXPECT_EQ(reply()["kill_switch_state"], "active");
  EXPECT_EQ(reply()["kill_switch_active"], true);
  fs::remove(home_ / ".claude/tivra_kill_switch_auto_trip");

  fs::create_directories(home_ / ".claude/kill_switch");  // a folder counts too
  EXPECT_EQ(reply()["kill_switch_state"], "active");
  ::setenv("TIVRA_MASTER_KILL_SWITCH_PATH", (home_ / "elsewhere").c_str(), 1);
  EXPECT_EQ(reply()["kill_switch_state"], "armed");

  ASSERT_FALSE(write_mode_file_for_key("kill_switch_mode", "on"));
  EXPECT_EQ(reply()["kill_switch_state"], "active");
  ASSERT_FALSE(write_mode_file_for_key("kill_switch_mode", "recommend"));
  touch(home_ / "elsewhere");
  EXPECT_EQ(reply()["kill_switch_state"], "armed");
  ASSERT_FALSE(write_mode_file_for_key("kill_switch_mode", "off"));
  EXPECT_EQ(reply()["kill_switch_state"], "off");
}

}  // namespace
