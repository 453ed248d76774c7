// The relay link's pure parts: URLs, back-off, watchdog, status words,
// relay-ack frames, the challenge reply and the settings defaults.
#include <gtest/gtest.h>

#include <set>

#include "relay/backoff.hpp"
#include "relay/challenge.hpp"
#include "relay/relay_ack.hpp"
#include "relay/relay_url.hpp"
#include "relay/settings.hpp"
#include "relay/status.hpp"
#include "relay/watchdog.hpp"

namespace {

using namespace relay;

TEST(RelayUrl, ChallengeUrlFromWebsocketUrl) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ws://relay.example:8080/x?y=1", "http://relay.example:8080/challenge"},
      {"wss://relay.example:8443/ws", "https://relay.example:8443/challenge"},
      {"wss://relay.example:443/ws", "https://relay.example/challenge"},
      {"ws://relay.example:80/ws", "http://relay.example/challenge"},
      {"ws://relay.example:443/ws", "http://relay.example:443/challenge"},
      {"WSS://relay.example/ws#frag", "https://relay.example/challenge"},
      {"ws://127.0.0.1:9/ws", "http://127.0.0.1:9/challenge"},
      {"ws://[::1]:9/ws", "http://[::1]:9/challenge"},
      {"ftp://relay.example/ws", std::nullopt},
      {"https://relay.example/ws", std::nullopt},
      {"ws:/no-host", std::nullopt},
      {"ws://:8080/ws", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(challenge_url_from_ws(url), expected) << url;
  }
}

TEST(RelayUrl, EndpointOfWebsocketUrl) {
  auto e = parse_ws_url("wss://relay.example/ws?k=v");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->tls);
  EXPECT_EQ(e->host, "relay.example");
  EXPECT_EQ(e->port, "443");
  EXPECT_EQ(e->host_header, "relay.example");
  EXPECT_EQ(e->target, "/ws?k=v");
  auto v6 = parse_ws_url("ws://[::1]:7000");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->host_header, "[::1]:7000");
  EXPECT_EQ(v6->target, "/");
}

TEST(Backoff, DelaysStayWithinTheCapOfEachAttempt) {
  EXPECT_EQ(backoff_delay_ms(0), 0u);
  const std::pair<std::uint32_t, std::uint64_t> caps[] = {
      {1, 2000}, {2, 4000}, {3, 8000}, {4, 16000}, {5, 30000}, {6, 30000}, {4294967295u, 30000}};
  for (auto [attempt, cap] : caps) {
    std::uint64_t highest = 0;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 400; ++i) {
      std::uint64_t d = backoff_delay_ms(attempt);
      EXPECT_LE(d, cap);
      highest = std::max(highest, d);
      seen.insert(d);
    }
    EXPECT_GT(highest, cap / 2) << attempt;  // jitter spreads over the range
    EXPECT_GT(seen.size(), 100u) << attempt;
  }
  const std::array<std::uint64_t, 5> short_caps{10, 20, 30, 40, 50};
  for (int i = 0; i < 200; ++i) EXPECT_LE(backoff_delay_ms(9, short_caps), 50u);
}

TEST(Watchdog, HalfOpenAndPeerStaleLimits) {
  LinkSettings s;
  const std::uint64_t now = 10'000'000;
  struct Case {
    const char* name;
    WatchdogInput in;
    WatchdogVerdict verdict;
  };
  const Case cases[] = {
      {"frame 75,000 ms ago", {now, now - 75'000, now - 200'000, 0, kStateLive}, WatchdogVerdict::Nothing},
      {"frame 75,001 ms ago", {now, now - 75'001, now - 200'000, 0, kStateLive}, WatchdogVerdict::HalfOpen},
      {"no frame yet, fresh connection", {now, 0, now - 1'000, 0, kStateLive}, WatchdogVerdict::Nothing},
      {"no frame since a connection 76 s ago", {now, 0, now - 76'000, 0, kStateLive}, WatchdogVerdict::HalfOpen},
      {"never connected, no frame", {now, 0, 0, 0, kStateLive}, WatchdogVerdict::Nothing},
      // After a long outage the old frame time must not condemn the new connection.
      {"old frame, new connection", {now, now - 600'000, now - 5'000, 0, kStateLive}, WatchdogVerdict::Nothing},
      {"peer 90,000 ms ago", {now, now - 1'000, now - 200'000, now - 90'000, kStateLive}, WatchdogVerdict::Nothing},
      {"peer 90,001 ms ago", {now, now - 1'000, now - 200'000, now - 90'001, kStateLive}, WatchdogVerdict::PeerStale},
      {"peer stale already", {now, now - 1'000, now - 200'000, now - 900'000, kStateStale}, WatchdogVerdict::Nothing},
      {"half-open wins over peer", {now, now - 80'000, now - 200'000, now - 900'000, kStateLive}, WatchdogVerdict::HalfOpen},
      {"clock went back", {now, now + 5'000, now + 5'000, now + 5'000, kStateLive}, WatchdogVerdict::Nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watchdog_check(c.in, s).verdict, c.verdict) << c.name;
  }
  EXPECT_EQ(watchdog_check({now, now - 75'001, 0, 0, kStateLive}, s).age_ms, 75'001u);
}

TEST(Observability, SnapshotWordsAndAges) {
  RelayObservability obs;
  RelayObsSnapshot empty = obs.snapshot();
  EXPECT_EQ(empty, (RelayObsSnapshot{"reconnecting", 0, 0, 0, 0, 0, 0, std::nullopt, std::nullopt}));

  const std::uint64_t now = 5'000'000;
  obs.last_peer_ms = now - 1'999;
  obs.last_frame_ms = now + 3'000;  // in the future
  obs.state = kStateStale;
  RelayObsSnapshot s = obs.snapshot_at(now);
  EXPECT_EQ(s.last_peer_secs_ago, 1u);
  EXPECT_EQ(s.last_frame_secs_ago, 0u);
  EXPECT_EQ(s.state, "stale");
  obs.state = 7;
  EXPECT_EQ(obs.snapshot_at(now).state, "reconnecting");
  EXPECT_EQ(obs.mark_connected(), 1u);
  EXPECT_EQ(obs.snapshot().state, "live");
  EXPECT_NE(obs.connected_at_ms.load(), 0u);
  obs.mark_peer_inbound();
  EXPECT_EQ(obs.peer_inbound.load(), 1u);
}

TEST(RelayAck, ParsesOnlyWellFormedAcks) {
  EXPECT_EQ(parse_relay_ack(R"({"type":"relay-ack","mid":"m1","hop":"peer"})"), (RelayAck{"m1", "peer"}));
  EXPECT_EQ(parse_relay_ack(R"({"type":"relay-ack","mid":"m1","hop":"relay","to":"K","x":[1]})"),
            (RelayAck{"m1", "relay"}));
  EXPECT_EQ(parse_relay_ack(R"({"type":"relay-ack","mid":"m1","hop":""})"), (RelayAck{"m1", ""}));
  for (const char* not_ack : {R"({"type":"relay-ack","mid":"","hop":"peer"})",
                              R"({"type":"relay-ack","mid":"m1"})",
                              R"({"type":"relay-ack","mid":"m1","hop":3})",
                              R"({"type":"relay-ack","mid":5,"hop":"peer"})",
                              R"({"type":"Relay-Ack","mid":"m1","hop":"peer"})",
                              R"([{"type":"relay-ack","mid":"m1","hop":"peer"}])",
                              "not json", ""}) {
    EXPECT_FALSE(parse_relay_ack(not_ack)) << not_ack;
  }
  EXPECT_EQ(peer_ack_frame("K", "m1"), R"({"type":"relay-ack","to":"K","mid":"m1","hop":"peer"})");
}

TEST(ChallengeReply, ReadsChallengeAndTtl) {
  EXPECT_EQ(read_challenge_response(R"({"challenge":"abc","ttl_secs":60})"), (ChallengeResponse{"abc", 60}));
  EXPECT_EQ(read_challenge_response(R"({"challenge":"abc","other":1})"), (ChallengeResponse{"abc", 0}));
  EXPECT_FALSE(read_challenge_response(R"({"ttl_secs":60})"));
  EXPECT_FALSE(read_challenge_response(R"({"challenge":"abc","ttl_secs":-1})"));
  EXPECT_FALSE(read_challenge_response(R"({"challenge":"a","challenge":"b"})"));
}

TEST(LinkSettings, DefaultsAreTheProductTimings) {
  LinkSettings s;
  using std::chrono::milliseconds;
  EXPECT_EQ(s.challenge_timeout, milliseconds(10'000));
  EXPECT_EQ(s.hello_ack_timeout, milliseconds(10'000));
  EXPECT_GE(s.connect_timeout, milliseconds(10'000));
  EXPECT_LE(s.connect_timeout, milliseconds(15'000));
  EXPECT_GE(s.handshake_timeout, milliseconds(10'000));
  EXPECT_LE(s.handshake_timeout, milliseconds(15'000));
  EXPECT_EQ(s.watchdog_period, milliseconds(5'000));
  EXPECT_EQ(s.ping_period, milliseconds(25'000));
  EXPECT_EQ(s.alive_period, milliseconds(30'000));
  EXPECT_EQ(s.half_open_limit_ms, 75'000u);
  EXPECT_EQ(s.peer_stale_limit_ms, 90'000u);
  EXPECT_EQ(s.backoff_caps_ms, (std::array<std::uint64_t, 5>{2'000, 4'000, 8'000, 16'000, 30'000}));
}

}  // namespace
