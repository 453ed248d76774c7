#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class BridgeDetect : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("bridge");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("TIVRA_BRIDGE_DISABLE");
    ::unsetenv("TIVRA_BRIDGE_ROOT");
  }
  void TearDown() override {
    ::unsetenv("TIVRA_BRIDGE_DISABLE");
    ::unsetenv("TIVRA_BRIDGE_ROOT");
    temp_dir_.reset();
  }
  void claude_md() {
    fs::create_directories(home_ / "code");
    std::ofstream(home_ / "code/CLAUDE.md") << "# notes\n";
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
};

TEST_F(BridgeDetect, DisableWinsOnlyForExactlyOne) {
  ::setenv("TIVRA_BRIDGE_ROOT", "/srv/x", 1);
  ::setenv("TIVRA_BRIDGE_DISABLE", "1", 1);
  auto b = bridge::Bridge::detect();
  EXPECT_FALSE(b.root);
  EXPECT_EQ(bridge::startup_line(b), "[tivra] memory bridge: disabled (disabled via TIVRA_BRIDGE_DISABLE=1)");
  for (const char* v : {"true", "0"}) {
    ::setenv("TIVRA_BRIDGE_DISABLE", v, 1);
    b = bridge::Bridge::detect();
    EXPECT_EQ(b.root, fs::path("/srv/x"));  // missing absolute folders are taken
    EXPECT_EQ(bridge::startup_line(b), "[tivra] memory bridge: cwd=/srv/x (TIVRA_BRIDGE_ROOT=/srv/x)");
  }
}

TEST_F(BridgeDetect, RejectedRootFallsBackToHome) {
  claude_md();
  ::setenv("TIVRA_BRIDGE_ROOT", "code/x", 1);
  auto b = bridge::Bridge::detect();
  EXPECT_EQ(b.root, home_ / "code");
  EXPECT_EQ(b.reason, "TIVRA_BRIDGE_ROOT=code/x not absolute — rejected; $HOME/code (CLAUDE.md present)");

  fs::remove_all(home_ / "code");
  ::unsetenv("TIVRA_BRIDGE_ROOT");
  b = bridge::Bridge::detect();
  EXPECT_EQ(b.root, home_);
  EXPECT_EQ(b.reason, "$HOME fallback (no $HOME/code/CLAUDE.md)");
}

TEST_F(BridgeDetect, NoUsableHome) {
  ::setenv("TIVRA_BRIDGE_ROOT", "", 1);
  ::unsetenv("HOME");
  auto b = bridge::Bridge::detect();
  EXPECT_FALSE(b.root);
  EXPECT_EQ(b.reason, "TIVRA_BRIDGE_ROOT empty — rejected; HOME unset or unusable; bridge disabled");
  ::unsetenv("TIVRA_BRIDGE_ROOT");
  ::setenv("HOME", "relative/home", 1);
  b = bridge::Bridge::detect();
  EXPECT_FALSE(b.root);
  EXPECT_EQ(b.reason, "HOME unset or unusable; bridge disabled");
}

}  // namespace
