#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outbound_resend/outbound_resend.hpp"

using outbound_resend::OutboundResend;
using outbound_resend::ResendEntry;

namespace {
ResendEntry entry(std::string mid, std::uint64_t created) {
  return ResendEntry{std::move(mid), "phone", "{\"wire\":1}", created, 0};
}
std::uint64_t seq_of(const std::string& mid) { return std::stoull(mid.substr(mid.rfind('-') + 1), nullptr, 16); }
}  // namespace

TEST(MintMid, ShapeAndSequence) {
  auto a = outbound_resend::mint_mid();
  auto b = outbound_resend::mint_mid();
  EXPECT_THAT(a, testing::MatchesRegex("d-[0-9a-f]+-[0-9a-f]+"));
  EXPECT_EQ(seq_of(b), seq_of(a) + 1);
}

TEST(OutboundResend, OnlyPeerAckReleases) {
  OutboundResend buf;
  buf.add(entry("m1", 10));
  EXPECT_FALSE(buf.ack("m1", "relay"));
  EXPECT_EQ(buf.size(), 1u);
  EXPECT_TRUE(buf.ack("m1", "peer"));
  EXPECT_FALSE(buf.ack("m1", "peer"));
  EXPECT_FALSE(buf.drop_mid("m1"));
  buf.mark_attempt("absent");
  EXPECT_EQ(buf.size(), 0u);
}

TEST(OutboundResend, CapacityEvictsOldestAndSameMidReplaces) {
  OutboundResend buf;
  for (int i = 0; i < 256; ++i) buf.add(entry("m" + std::to_string(i), 1000 + i));
  buf.mark_attempt("m5");
  buf.add(entry("m5", 2000));  // replaces, attempts start again
  EXPECT_EQ(buf.size(), 256u);
  buf.add(entry("new", 3000));
  EXPECT_EQ(buf.size(), 256u);
  auto pending = buf.pending();
  EXPECT_EQ(pending.front().mid, "m1");  // m0 was the oldest and went
  for (auto& e : pending)
    if (e.mid == "m5") {
      EXPECT_EQ(e.attempts, 0u);
    }
}

TEST(OutboundResend, PassResendsThenDropsAtTheAttemptAndAgeLimits) {
  OutboundResend buf;
  buf.add(entry("young", 1000));
  buf.add(entry("old", 800));
  std::vector<std::string> sent;
  auto send = [&](const std::string& wire) { sent.push_back(wire); };
  outbound_resend::resend_pass(buf, 1000, send);
  // "old" is 200 s old: dropped without a send; "young" resent once.
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(buf.size(), 1u);
  for (int pass = 2; pass <= 8; ++pass) outbound_resend::resend_pass(buf, 1000, send);
  EXPECT_EQ(sent.size(), 8u);  // eight resends: attempts now 8
  outbound_resend::resend_pass(buf, 1000, send);
  EXPECT_EQ(sent.size(), 8u);
  EXPECT_EQ(buf.size(), 0u);
}
