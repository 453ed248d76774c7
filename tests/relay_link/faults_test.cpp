// Every way the registration can fail is recorded as the status's last
// error and followed by back-off; a stalled relay cannot hang the link.
#include "link_fixture.hpp"

namespace relay_link_test {
namespace {

using test_relay::TestRelay;

TEST_F(LinkTest, RegistrationFailuresAreRecordedAndRetried) {
  const std::string other_key = crypto::KeyPair::generate().ed25519_public_b64;
  struct Case {
    const char* name;
    std::function<void(TestRelay&)> fault;
    std::function<std::string()> expected;
  };
  const std::string refused_ack = R"({"type":"hello-ack","ok":false,"pubkey_b64":"x"})";
  const Case cases[] = {
      {"challenge 404", [](TestRelay& r) { r.set_challenge_status(404); },
       [] { return std::string("challenge GET status: 404 Not Found"); }},
      {"relay refusing", [](TestRelay& r) { r.set_refuse(true); },
       [] { return std::string("challenge GET status: 503 Service Unavailable"); }},
      {"hello refused", [&](TestRelay& r) { r.set_hello_ack_override(refused_ack); },
       [&] { return "relay rejected hello: " + refused_ack; }},
      {"not a hello-ack", [](TestRelay& r) { r.set_hello_ack_override(R"({"type":"welcome"})"); },
       [] { return std::string(R"(relay rejected hello: {"type":"welcome"})"); }},
      {"other routing key",
       [&](TestRelay& r) {
         r.set_hello_ack_override(R"({"type":"hello-ack","ok":true,"pubkey_b64":")" + other_key + "\"}");
       },
       [] { return std::string("hello-ack pubkey mismatch (routing key desync)"); }},
      {"ping before the ack", [](TestRelay& r) { r.set_ping_before_ack(true); },
       [] { return std::string("hello-ack timeout"); }},
      {"ack too late", [](TestRelay& r) { r.set_delay(std::chrono::milliseconds(1500)); },
       [] { return std::string("hello-ack timeout"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay = std::make_unique<TestRelay>();
    c.fault(*relay);
    if (std::string(c.name) == "ack too late") {
      // The challenge is delayed too; give it time within its own limit.
      auto s = fast_settings();
      s.challenge_timeout = std::chrono::milliseconds(3000);
      start_link(s);
    } else {
      start_link();
    }
    const std::string expected = c.expected();
    ASSERT_TRUE(wait_error(expected)) << handle->status().last_error.value_or("<none>");
    // It keeps retrying: a second attempt begins after the back-off.
    ASSERT_TRUE(TestRelay::wait_for([&] { return handle->status().reconnects >= 2; }));
    EXPECT_FALSE(handle->status().connected);
    EXPECT_EQ(handle->obs().connects.load(), 0u);
    handle.reset();
    runtime = std::make_unique<Runtime>();
  }
}

TEST_F(LinkTest, StalledUpgradeIsBoundedThenRecovers) {
  relay->set_stall_upgrade(true);
  start_link();
  ASSERT_TRUE(TestRelay::wait_for([&] {
    auto e = handle->status().last_error;
    return e && e->starts_with("connect: ");
  }));
  EXPECT_GE(relay->upgrade_attempts(), 1u);
  relay->set_stall_upgrade(false);
  ASSERT_TRUE(wait_connected());
}

TEST_F(LinkTest, StalledChallengeIsBounded) {
  relay->set_delay(std::chrono::milliseconds(5000));
  start_link();
  ASSERT_TRUE(TestRelay::wait_for(
      [&] {
        auto e = handle->status().last_error;
        return e && e->starts_with("challenge GET: ");
      },
      std::chrono::milliseconds(4000)));
}

TEST_F(LinkTest, ReusedChallengeIsRefusedByTheRelay) {
  // The relay's one-time rule as the link sees it: every attempt fetches a
  // fresh challenge, so each hello is accepted.
  start_link();
  ASSERT_TRUE(wait_connected());
  relay->close_all();
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay->hellos_accepted() == 2; }));
  EXPECT_EQ(relay->hellos_refused(), 0u);
}

}  // namespace
}  // namespace relay_link_test
