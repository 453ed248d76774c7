#include "window/pairing_services.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "keystore/keystore.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_test/temp_dir.hpp"

namespace window {
namespace {

// The application state is built once per process, from this HOME.
class PairingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws", 1);
  }
  tivra_test::TempDir home_dir_{"pairing"};
  const std::filesystem::path& home_ = home_dir_.path();
};

TEST_F(PairingCommands, PayloadStatusDevPeerAndReset) {
  auto payload = pairing_services::get_pair_payload();
  ASSERT_TRUE(payload.has_value()) << payload.error();
  EXPECT_TRUE(payload->url.starts_with("tivra://pair")) << payload->url;
  auto png = tivra_base::base64_decode(payload->qr_png_b64);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Every call makes a new link.
  auto second = pairing_services::get_pair_payload();
  ASSERT_TRUE(second);
  EXPECT_NE(second->url, payload->url);

  auto status = pairing_services::pair_status();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_FALSE(status->paired);
  EXPECT_FALSE(status->peer_pubkey);
  EXPECT_FALSE(status->desktop_pubkey.empty());
  EXPECT_FALSE(status->desktop_routing_pubkey.empty());
  EXPECT_NE(status->desktop_pubkey, status->desktop_routing_pubkey);
  EXPECT_EQ(pairing_services::current_pair_routing().error(), "no phone paired yet \u2014 scan the QR first");

  ASSERT_TRUE(pairing_services::dev_set_peer("cGhvbmU="));
  status = pairing_services::pair_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->paired);
  EXPECT_EQ(status->peer_pubkey, "cGhvbmU=");
  // A phone key without a routing key names no pairing to key rows by.
  EXPECT_EQ(pairing_services::current_pair_routing().error(), "no phone paired yet \u2014 scan the QR first");
  ASSERT_TRUE(keystore::save_peer({"cGhvbmU=", "phone-routing"}));
  auto routing = pairing_services::current_pair_routing();
  ASSERT_TRUE(routing.has_value()) << routing.error();
  EXPECT_EQ(routing->peer_routing_pubkey_b64, "phone-routing");
  EXPECT_EQ(routing->desktop_public_b64, status->desktop_pubkey);
  EXPECT_EQ(routing->desktop_routing_pubkey_b64, status->desktop_routing_pubkey);

  ASSERT_TRUE(pairing_services::reset_pairing());
  status = pairing_services::pair_status();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->paired);
  EXPECT_FALSE(status->peer_pubkey);
  EXPECT_TRUE(pairing_services::reset_pairing());  // nothing stored: still fine
}

}  // namespace
}  // namespace window
