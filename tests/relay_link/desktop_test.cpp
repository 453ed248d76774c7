// The desktop program itself, pointed at the test relay by TIVRA_RELAY_URL:
// it registers with its stored identity, and comes back after the relay
// is killed and restarted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop_process.hpp"
#include "test_relay.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using test_relay::TestRelay;

class DesktopRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("relay-desktop");
    home_ = temp_dir_->path();
  }
  void TearDown() override { temp_dir_.reset(); }

  std::string trace() const {
    auto t = tivra_base::read_file(home_ / "Library/Logs/tivra-trace.log");
    return t ? *t : std::string();
  }

  // The routing key of the identity the program created under HOME.
  std::string routing_key() const {
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
      if (entry.path().filename() != "tivra-desktop-keypair.json") continue;
      auto text = tivra_base::read_file(entry.path());
      if (!text) continue;
      auto j = tivra_base::parse_json(*text);
      if (j) return tivra_base::get_string(*j, "ed25519_public_b64").value_or("");
    }
    return {};
  }

  // The program with its HOME and working folder here, on a private tmux
  // socket and with no session keeper (no tmux server here) and no setup
  // run beside the relay link.
  startup_test::EnvChanges env(const TestRelay& relay) const {
    return {{"HOME", home_.string()},
            {"TIVRA_RELAY_URL", relay.ws_url()},
            {"TIVRA_KELN_ASK_PORT", std::to_string(startup_test::free_port())},
            {"TIVRA_PERSIST_LOG", (home_ / "persist.log").string()},
            {"TIVRA_TMUX_SOCKET", (home_ / "tmux.sock").string()},
            {"TIVRA_SESSION_RECONCILER_DISABLED", "1"},
            {"TIVRA_HEADLESS_SETUP_DISABLED", "1"}};
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
};

TEST_F(DesktopRelay, RegistersAndComesBackAfterTheRelayIsKilled) {
  TestRelay relay;
  startup_test::DesktopProcess desktop(*temp_dir_, home_.string(), env(relay));
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay.hellos_accepted() >= 1; }, std::chrono::seconds(60)))
      << trace();
  std::string key;
  ASSERT_TRUE(TestRelay::wait_for([&] { return !(key = routing_key()).empty(); }));
  EXPECT_TRUE(TestRelay::wait_for([&] { return relay.is_registered(key); }));
  ASSERT_TRUE(TestRelay::wait_for(
      [&] { return trace().find("[tivra-relay] lifecycle: connected (registered routing key, connects=1)") !=
                   std::string::npos; }));

  ASSERT_TRUE(relay.restart());
  ASSERT_TRUE(TestRelay::wait_for(
      [&] { return trace().find("[tivra-relay] lifecycle: dropped (drops=1); backing off then reconnecting") !=
                   std::string::npos; }))
      << trace();
  // The first retry after a registration waits at most 2 s.
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay.hellos_accepted() >= 2; }, std::chrono::seconds(15)))
      << trace();
  EXPECT_TRUE(TestRelay::wait_for([&] { return relay.is_registered(key); }));
}

}  // namespace
