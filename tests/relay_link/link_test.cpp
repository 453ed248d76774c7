// The link's main road: registration, keep-alive, reconnection after the
// relay goes away, queued traffic and the end of the task.
#include "link_fixture.hpp"

#include "protocol/envelope.hpp"

namespace relay_link_test {
namespace {

using test_relay::TestRelay;

TEST_F(LinkTest, RegistersWithASignedHelloAndKeepsPinging) {
  start_link();
  ASSERT_TRUE(wait_connected());
  EXPECT_TRUE(relay->is_registered(key()));
  EXPECT_EQ(relay->hellos_accepted(), 1u);
  EXPECT_EQ(handle->status(), (relay::RelayStatus{std::nullopt, 1, true}));
  auto snap = handle->obs().snapshot();
  EXPECT_EQ(snap.state, "live");
  EXPECT_EQ(snap.connects, 1u);
  EXPECT_EQ(snap.reconnects, 1u);

  // Pings reach the relay and its pongs count as received frames.
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay->pings_from(key()) >= 3; }))
      << "pings sent " << handle->obs().pings.load() << ", frames in " << handle->obs().frames_in.load();
  EXPECT_GE(handle->obs().pings.load(), 3u);
  ASSERT_TRUE(TestRelay::wait_for([&] { return handle->obs().frames_in.load() >= 2; }));
  EXPECT_EQ(handle->obs().drops.load(), 0u);
  EXPECT_TRUE(handle->status().connected);
}

TEST_F(LinkTest, RegistersAtTheProductTimings) {
  start_link(relay::LinkSettings{});
  ASSERT_TRUE(wait_connected());
  EXPECT_TRUE(relay->is_registered(key()));
}

TEST_F(LinkTest, KilledRelayGivesRelayClosedThenANewRegistration) {
  start_link();
  ASSERT_TRUE(wait_connected());
  relay->stop();
  ASSERT_TRUE(TestRelay::wait_for([&] { return !handle->status().connected; }));
  EXPECT_EQ(handle->obs().drops.load(), 1u);
  // While the relay is down the link keeps trying, each failure recorded.
  ASSERT_TRUE(TestRelay::wait_for([&] { return handle->status().reconnects >= 4; }));
  auto down = handle->status();
  ASSERT_TRUE(down.last_error);
  EXPECT_TRUE(down.last_error->starts_with("challenge GET: ")) << *down.last_error;

  relay->start();
  ASSERT_TRUE(wait_connected());
  EXPECT_EQ(relay->hellos_accepted(), 2u);
  EXPECT_TRUE(relay->is_registered(key()));
  EXPECT_EQ(handle->status().last_error, std::nullopt);
  EXPECT_EQ(handle->obs().connects.load(), 2u);
}

TEST_F(LinkTest, ClosingHandshakeFromTheRelayReadsAsRelayClosed) {
  start_link();
  ASSERT_TRUE(wait_connected());
  relay->close_all();
  ASSERT_TRUE(TestRelay::wait_for([&] { return handle->obs().drops.load() >= 1; }));
  ASSERT_TRUE(TestRelay::wait_for([&] { return handle->obs().connects.load() == 2; }));
  // The drop's text stays until the next registration clears it; the
  // relay saw two hellos with two different one-time challenges.
  EXPECT_EQ(relay->hellos_accepted(), 2u);
  EXPECT_GE(relay->challenges_issued(), 2u);
}

TEST_F(LinkTest, HalfOpenRelayIsDetectedAndTornDown) {
  start_link();
  ASSERT_TRUE(wait_connected());
  relay->make_half_open();
  ASSERT_TRUE(wait_error("stale socket (watchdog); reconnecting"));
  ASSERT_TRUE(wait_connected());
  EXPECT_EQ(handle->obs().connects.load(), 2u);
  EXPECT_GE(handle->obs().drops.load(), 1u);
}

TEST_F(LinkTest, RecoversAfterAnOutageLongerThanTheWatchdogLimit) {
  start_link();
  ASSERT_TRUE(wait_connected());
  ASSERT_TRUE(TestRelay::wait_for([&] { return handle->obs().frames_in.load() >= 1; }));
  relay->stop();
  ASSERT_TRUE(TestRelay::wait_for([&] { return !handle->status().connected; }));
  // Longer than the half-open limit: the last frame is now far in the past.
  std::this_thread::sleep_for(std::chrono::milliseconds(fast_settings().half_open_limit_ms + 300));
  relay->start();
  ASSERT_TRUE(wait_connected());
  const auto drops = handle->obs().drops.load();
  // The first watchdog ticks of the new connection come before its first
  // pong; they must not tear it down.
  std::this_thread::sleep_for(4 * fast_settings().watchdog_period);
  EXPECT_EQ(handle->obs().drops.load(), drops);
  EXPECT_TRUE(handle->status().connected);
  EXPECT_EQ(handle->obs().connects.load(), 2u);
}

TEST_F(LinkTest, EnvelopesQueuedDuringAnOutageGoOutInOrderAfterReconnect) {
  start_link();
  ASSERT_TRUE(wait_connected());
  relay->stop();
  ASSERT_TRUE(TestRelay::wait_for([&] { return !handle->status().connected; }));
  std::vector<std::string> sent;
  for (int i = 0; i < 5; ++i) {
    auto e = protocol::Envelope::new_reliable("PHONE", "bm9uY2U=", "Y3Q" + std::to_string(i) + "=", "d-" + std::to_string(i));
    sent.push_back(e.to_json());
    ASSERT_TRUE(handle->send(std::move(e)));
  }
  handle->send_peer_ack("PHONE", "p-9");
  relay->start();
  ASSERT_TRUE(wait_connected());
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay->frames_from(key()).size() >= 6; }));
  std::vector<std::string> envelopes;
  bool ack_seen = false;
  for (const auto& f : relay->frames_from(key())) {
    if (f.find("relay-ack") != std::string::npos) {
      EXPECT_EQ(f, R"({"type":"relay-ack","to":"PHONE","mid":"p-9","hop":"peer"})");
      ack_seen = true;
    } else {
      envelopes.push_back(f);
    }
  }
  EXPECT_EQ(envelopes, sent);
  EXPECT_TRUE(ack_seen);
  EXPECT_EQ(handle->obs().frames_out.load(), 6u);
}

TEST_F(LinkTest, ToolStartNoticesGoOutAndEnvelopeItemsAreDiscarded) {
  start_link();
  ASSERT_TRUE(wait_connected());
  EXPECT_EQ(handle->send_outbound({protocol::Envelope::create("X", "", "")}), relay::PushResult::Queued);
  EXPECT_EQ(handle->send_outbound({relay::RelayOutbound::ToolStart{"Bash", -5}}), relay::PushResult::Queued);
  ASSERT_TRUE(TestRelay::wait_for([&] { return !relay->frames_from(key()).empty(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(relay->frames_from(key()),
            (std::vector<std::string>{R"({"type":"tool_start","tool_name":"Bash","ts":-5})"}));
}

TEST_F(LinkTest, DroppingEveryHandleEndsTheTask) {
  start_link();
  ASSERT_TRUE(wait_connected());
  handle.reset();
  // The task closes its socket when it notices; the relay sees it go.
  ASSERT_TRUE(TestRelay::wait_for([&] { return !relay->is_registered(key()); }));
}

TEST_F(LinkTest, BadUrlSchemeEndsTheTaskAndSendsNothing) {
  const std::string url = "ftp://127.0.0.1:" + std::to_string(relay->port()) + "/ws";
  start_link(url);
  ASSERT_TRUE(wait_error("bad relay url scheme: " + url));
  // The task has ended: sends fail or vanish, and nothing reached the relay.
  ASSERT_TRUE(TestRelay::wait_for([&] { return !handle->send(protocol::Envelope::create("K", "N", "C")); }));
  auto refused = handle->send(protocol::Envelope::create("K", "N", "C"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "outbound channel closed");
  handle->send_raw("{}");
  handle->send_peer_ack("K", "m1");
  EXPECT_EQ(handle->send_outbound({relay::RelayOutbound::ToolStart{"Bash", 1}}), relay::PushResult::Closed);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(relay->challenges_issued(), 0u);
  EXPECT_EQ(relay->upgrade_attempts(), 0u);
  EXPECT_EQ(handle->status(), (relay::RelayStatus{"bad relay url scheme: " + url, 0, false}));
}

}  // namespace
}  // namespace relay_link_test
