#include "app_state/app_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "keystore/keystore.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class AppStateBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("app-state");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { temp_dir_.reset(); }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
};

TEST_F(AppStateBuild, BuildsIdentityStoreAndMonitorWithEmptySlots) {
  testing::internal::CaptureStderr();
  auto state = app_state::AppState::build();
  const auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error();
  const auto& s = **state;
  EXPECT_EQ(s.keypair, *keystore::load_or_create_keypair());
  EXPECT_FALSE(s.pair_session.get());
  EXPECT_FALSE(s.relay_handle.get());
  ASSERT_TRUE(s.pair_store);
  EXPECT_TRUE(s.mid_dedup && s.outbound_resend && s.xfer_reassembler);
  EXPECT_TRUE(s.pair_store->set_setting(std::string(64, 'a'), "k", "v"));
  EXPECT_NE(err.find("[tivra-monitor] hardware tier="), std::string::npos);

  const fs::path data = home_ / "Library/Application Support/com.tivra.desktop";
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "sessions.db"), 0600u);
}

TEST_F(AppStateBuild, FatalMessagesNameWhatFailed) {
  // A file where the key store folder should be.
  fs::create_directories(home_ / "Library/Application Support");
  std::ofstream(home_ / "Library/Application Support/Tivra") << "x";
  auto state = app_state::AppState::build();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().rfind("keystore must be readable at startup: keystore I/O: ", 0), 0u) << state.error();

  fs::remove(home_ / "Library/Application Support/Tivra");
  std::ofstream(home_ / "Library/Application Support/com.tivra.desktop") << "x";
  testing::internal::CaptureStderr();
  state = app_state::AppState::build();
  const auto err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().rfind("sessions.db must be openable at startup: sqlite: ", 0), 0u) << state.error();
  EXPECT_NE(err.find("[tivra] sessions_db_path: create_dir_all(" + (home_ / "Library/Application Support/com.tivra.desktop").string() + ") failed: "),
            std::string::npos)
      << err;
}

TEST_F(AppStateBuild, SlotsHoldOneValue) {
  app_state::Slot<int> slot;
  EXPECT_FALSE(slot.get());
  auto first = slot.set_if_empty(std::make_shared<int>(1));
  auto second = slot.set_if_empty(std::make_shared<int>(2));
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 1);
  EXPECT_EQ(*slot.take(), 1);
  EXPECT_FALSE(slot.get());
}

}  // namespace
