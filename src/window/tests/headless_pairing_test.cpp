// Pairing without a window: when the pairing code is printed, and what a
// later start that asks for one gets.
#include "window/headless_pairing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keystore/backend.hpp"
#include "keystore/keystore.hpp"
#include "pairing/pair_link.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"

namespace window {
namespace {

class HeadlessPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("headless-pairing");
    ::setenv("HOME", temp_dir_->path().c_str(), 1);
    ::setenv("TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws", 1);
    ::testing::internal::CaptureStderr();
    auto built = app_state::AppState::build();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built) << built.error();
    state_ = *built;
    pairing_.emplace(*state_, PairingCodeOutput{[this](std::string_view t) { terminal_.emplace_back(t); },
                                                [this](std::string_view t) { log_.emplace_back(t); }});
  }
  void TearDown() override {
    pairing_.reset();
    state_.reset();
    temp_dir_.reset();
  }

  void pair() const { ASSERT_TRUE(keystore::save_peer({"cGhvbmU=", "phone-routing"})); }
  void unpair() const { ASSERT_TRUE(keystore::backend::delete_record(keystore::PEER_RECORD)); }
  std::string pending_url() const {
    auto session = state_->pair_session.get();
    return session ? session->url : std::string();
  }
  // How many codes were printed since the last call, each to both places.
  std::size_t printed() {
    EXPECT_EQ(terminal_, log_);
    const std::size_t n = terminal_.size();
    if (n > 0) {
      EXPECT_TRUE(terminal_.back().starts_with(std::string(kNoPhonePairedHeadline) + "\n")) << terminal_.back();
      EXPECT_TRUE(terminal_.back().ends_with("\n" + pending_url() + "\n")) << "the pending pairing's link";
    }
    terminal_.clear();
    log_.clear();
    return n;
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  std::shared_ptr<app_state::AppState> state_;
  std::vector<std::string> terminal_, log_;
  std::optional<HeadlessPairing> pairing_;
};

TEST_F(HeadlessPairingTest, ACodeIsPrintedWhenNoPhoneIsPairedAndNoCodeCanPairOne) {
  pairing_->look();
  EXPECT_EQ(printed(), 1u) << "started with no phone paired";
  const std::string first = pending_url();
  EXPECT_TRUE(first.starts_with("tivra://pair?desktop=")) << first;
  pairing_->look();
  EXPECT_EQ(printed(), 0u) << "the code printed still pairs";
  EXPECT_EQ(pending_url(), first);

  // A phone pairs with it: the code is used up, and nothing is printed
  // while the phone stays paired.
  pair();
  (void)state_->pair_session.take();
  pairing_->look();
  pairing_->look();
  EXPECT_EQ(printed(), 0u);

  // The pairing is removed: a fresh code.
  unpair();
  pairing_->look();
  EXPECT_EQ(printed(), 1u);
  EXPECT_NE(pending_url(), first);
  // A later start's code replaces it: that one pairs, so none is printed
  // over it.
  ASSERT_TRUE(pairing_->code_for_later_start());
  log_.clear();
  pairing_->look();
  EXPECT_EQ(printed(), 0u);
  // Until no code is pending any more.
  (void)state_->pair_session.take();
  pairing_->look();
  EXPECT_EQ(printed(), 1u);
}

TEST_F(HeadlessPairingTest, ALaterStartGetsAFreshCodeEvenWhileAPhoneIsPaired) {
  pair();
  pairing_->look();
  EXPECT_EQ(printed(), 0u) << "a phone is paired";

  auto link = pairing_->code_for_later_start();
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(*link, pending_url());
  EXPECT_TRUE(terminal_.empty()) << "the later start prints it in its own terminal";
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with(std::string(kLaterStartCodeHeadline) + "\n")) << log_[0];
  EXPECT_TRUE(log_[0].ends_with("\n" + *link + "\n"));
  log_.clear();

  auto again = pairing_->code_for_later_start();
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *link) << "each ask voids the code before";
  log_.clear();

  // That code was printed long ago, in another terminal: once the phone
  // is unpaired, this program's own terminal gets a fresh one.
  pairing_->look();
  unpair();
  pairing_->look();
  EXPECT_EQ(printed(), 1u);
  EXPECT_NE(pending_url(), *again);
}

TEST_F(HeadlessPairingTest, AnUnreadablePairingRecordPrintsNoCodeAndIsToldOnce) {
  ASSERT_TRUE(tivra_base::atomic_write_file(keystore::backend::path_for(keystore::PEER_RECORD), "{not json", 0600));
  ::testing::internal::CaptureStderr();
  pairing_->look();
  pairing_->look();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed(), 0u);
  EXPECT_FALSE(state_->pair_session.get());
  const std::string line = "[tivra] no pairing code can be made: load_peer: ";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;

  auto asked = pairing_->code_for_later_start();
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().starts_with("load_peer: ")) << asked.error();

  unpair();
  pairing_->look();
  EXPECT_EQ(printed(), 1u);
}

}  // namespace
}  // namespace window
