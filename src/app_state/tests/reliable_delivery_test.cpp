// Reliable replies: buffered before sending, resent byte for byte by the
// ticker, released only by the phone's own acknowledgement.
#include <gtest/gtest.h>

#include "app_state/relay_send.hpp"
#include "app_state/resend_ticker.hpp"
#include "messaging_harness.hpp"
#include "outbound_resend/outbound_resend.hpp"

namespace messaging_test {
namespace {

using P = protocol::SealedPayload;

class Reliable : public Messaging {
 protected:
  std::string ack(std::string mid, std::string hop) {
    testing::internal::CaptureStderr();
    asio::co_spawn(
        io_, [h = handler_, mid, hop]() -> asio::awaitable<void> { co_await h->on_relay_ack(mid, hop); },
        asio::detached);
    io_.run();
    io_.restart();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Reliable, WithheldAcksResendNineTransmissionsThenDropWithTheLogLine) {
  ASSERT_TRUE(app_state::send_chat_response(*state_, phone_routing_, phone_.public_b64, "hi"));
  auto first = sent();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].mid);
  const std::string wire = first[0].to_json();
  auto created = state_->outbound_resend->pending().at(0).created_secs;

  std::vector<std::string> resent;
  testing::internal::CaptureStderr();
  for (int pass = 1; pass <= 9; ++pass) {
    ASSERT_TRUE(app_state::resend_ticker_pass(*state_, created + 2 * pass) || pass == 9);
    for (auto& r : raw()) resent.push_back(r);
  }
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(resent.size(), 8u) << "the first transmission and eight resends";
  for (auto& r : resent) EXPECT_EQ(r, wire) << "resent unchanged";
  EXPECT_EQ(state_->outbound_resend->size(), 0u);
  EXPECT_NE(log.find("[tivra-relay] resend cap hit, dropping un-acked reply mid=" + first[0].mid->substr(0, 8) +
                     "… attempts=8 (phone never peer-acked)"),
            std::string::npos)
      << log;
}

TEST_F(Reliable, OnlyThePeerHopReleasesAReply) {
  ASSERT_TRUE(app_state::send_chat_response(*state_, phone_routing_, phone_.public_b64, "hi"));
  const std::string mid = *sent().at(0).mid;
  EXPECT_EQ(ack(mid, "relay"), "");
  EXPECT_EQ(state_->outbound_resend->size(), 1u);
  auto log = ack(mid, "peer");
  EXPECT_NE(log.find("reply peer-acked, released from resend buffer mid=" + mid.substr(0, 8)), std::string::npos);
  EXPECT_EQ(state_->outbound_resend->size(), 0u);
  EXPECT_EQ(ack(mid, "peer"), "");
}

TEST_F(Reliable, WithoutARelayHandleNothingIsSentBufferedOrCounted) {
  ASSERT_TRUE(app_state::send_chat_response(*state_, phone_routing_, phone_.public_b64, "queued"));
  (void)sent();
  auto handle = state_->relay_handle.take();
  auto failed = app_state::send_chat_response(*state_, phone_routing_, phone_.public_b64, "lost");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "relay handle missing (not started?)");
  EXPECT_EQ(state_->outbound_resend->size(), 1u);
  const auto created = state_->outbound_resend->pending().at(0).created_secs;
  EXPECT_FALSE(app_state::resend_ticker_pass(*state_, created + 2));
  EXPECT_EQ(state_->outbound_resend->pending().at(0).attempts, 0u);

  // Back after a long outage: entries past the age limit go on the first pass.
  state_->relay_handle.set(handle);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(app_state::resend_ticker_pass(*state_, created + 120));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(state_->outbound_resend->size(), 0u);
  EXPECT_TRUE(raw().empty());
}

TEST_F(Reliable, SealReliableGivesFreshIdsAndPlainSendsCarryNone) {
  P payload{P::ChatResponse{"x"}};
  auto a = app_state::seal_reliable(*state_, phone_routing_, phone_.public_b64, payload);
  auto b = app_state::seal_reliable(*state_, phone_routing_, phone_.public_b64, payload);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->second, b->second);
  EXPECT_EQ(a->first.mid, a->second);
  EXPECT_TRUE(a->second.starts_with("d-"));
  EXPECT_FALSE(a->first.from);

  auto bad = app_state::seal_reliable(*state_, phone_routing_, "short", payload);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("decode peer box pubkey: ", 0), 0u);

  ASSERT_TRUE(app_state::send_sealed(*state_, phone_routing_, phone_.public_b64, payload));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].mid);
  EXPECT_EQ(state_->outbound_resend->size(), 0u);
}

TEST_F(Reliable, ChunkingStartsAboveTheThreshold) {
  ::setenv("TIVRA_CHUNKED_SEND", "1", 1);
  auto response_of_size = [](std::size_t json_size) {
    P probe{P::RpcResponse{"r", tivra_base::Json(""), std::nullopt}};
    const std::size_t base = probe.to_json().size();
    return P{P::RpcResponse{"r", tivra_base::Json(std::string(json_size - base, 'z')), std::nullopt}};
  };
  auto exact = response_of_size(app_state::kChunkedReplyThreshold);
  ASSERT_EQ(exact.to_json().size(), app_state::kChunkedReplyThreshold);
  ASSERT_TRUE(app_state::send_rpc_response(*state_, phone_routing_, phone_.public_b64, exact));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].mid);

  ASSERT_TRUE(app_state::send_rpc_response(*state_, phone_routing_, phone_.public_b64,
                                           response_of_size(app_state::kChunkedReplyThreshold + 1)));
  out = sent();
  ASSERT_EQ(out.size(), 3u) << "begin and two slices";
  for (auto& e : out) EXPECT_TRUE(e.mid);
  EXPECT_TRUE(out[0].mid->ends_with("4294967295"));
  EXPECT_EQ(state_->outbound_resend->size(), 3u);
  ::unsetenv("TIVRA_CHUNKED_SEND");
}

}  // namespace
}  // namespace messaging_test
