// A phone pairs, asks, uploads and changes settings through the test relay,
// and the desktop's relay link answers it: sealed, acknowledged, resent,
// chunked and de-duplicated as the phone expects.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app_state/app_state.hpp"
#include "app_state/pair_commands.hpp"
#include "app_state/request_services.hpp"
#include "app_state/resend_ticker.hpp"
#include "app_state/start_relay.hpp"
#include "e2e_harness.hpp"
#include "keystore/keystore.hpp"
#include "outbound_resend/outbound_resend.hpp"
#include "pair_store/database.hpp"
#include "phone_sim.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "test_relay.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"

namespace {

using namespace messaging_e2e;

TEST_F(MessagingE2E, PhonePairsWithTheLinkNonceAndRefusedNoncesPairNobody) {
  auto phone = make_phone();
  auto first = app_state::make_pair_payload(*state_);
  auto second = app_state::make_pair_payload(*state_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(form_value(second->url, "relay"), relay_.ws_url());

  // The first link was replaced by the second; a missing or foreign nonce
  // is refused too. None of them is answered.
  auto intruder = make_phone();
  intruder->send_pair_init("");
  intruder->send_pair_init(tivra_base::base64_encode(tivra_base::random_bytes(32)));
  phone->send_pair_init(form_value(first->url, "nonce"));
  EXPECT_FALSE(phone->next_envelope(1500ms));
  EXPECT_FALSE(keystore::load_peer()->peer_pubkey_b64);

  phone->send_pair_init(form_value(second->url, "nonce"));
  auto ack = phone->next_payload();
  ASSERT_TRUE(ack);
  ASSERT_TRUE(std::holds_alternative<P::PairAck>(ack->kind));
  EXPECT_EQ(std::get<P::PairAck>(ack->kind).upload_token, "e2e-upload-token");
  auto peer = keystore::load_peer();
  EXPECT_EQ(peer->peer_pubkey_b64, phone->sim.box_public_b64());
  EXPECT_EQ(peer->peer_routing_pubkey_b64, phone->sim.routing_key_b64());

  // The used nonce pairs nobody else.
  intruder->send_pair_init(form_value(second->url, "nonce"));
  EXPECT_FALSE(intruder->next_envelope(1500ms));
  EXPECT_EQ(keystore::load_peer()->peer_pubkey_b64, phone->sim.box_public_b64());

  auto status = app_state::pair_status(*state_);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["paired"], true);
  EXPECT_EQ((*status)["relay_connected"], true);
}

TEST_F(MessagingE2E, RpcRequestsAreAnsweredSealed) {
  auto phone = paired_phone();
  phone->send_payload(P{P::RpcRequest{"r-1", "echo", Json{{"x", 1}}}});
  auto reply = phone->next_payload();
  ASSERT_TRUE(reply);
  auto& r = std::get<P::RpcResponse>(reply->kind);
  EXPECT_EQ(r.request_id, "r-1");
  EXPECT_EQ(r.result, (Json{{"x", 1}}));

  phone->send_payload(P{P::RpcRequest{"r-2", "no.such", nullptr}});
  reply = phone->next_payload();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<P::RpcResponse>(reply->kind).error, "E_RPC_METHOD_NOT_SUPPORTED:no.such");

  phone->send_sealed(R"({"type":"rpc-request","request_id":"r-3"})", "bad-shape-mid");
  reply = phone->next_payload();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<P::RpcResponse>(reply->kind).request_id, "r-3");
  EXPECT_EQ(std::get<P::RpcResponse>(reply->kind).error, "E_PAYLOAD_PARSE_FAILED");
  EXPECT_TRUE(phone->acks.empty()) << "an unreadable request is not acknowledged";
}

TEST_F(MessagingE2E, UnacknowledgedReplyIsSentNineTimesThenDroppedAndAnAckReleasesIt) {
  auto phone = paired_phone();
  phone->send_payload(P{P::ChatRequest{"hi"}});
  auto first = phone->next_envelope();
  ASSERT_TRUE(first);
  const std::string mid = (*first)["mid"];
  const std::string wire = first->dump();
  ASSERT_EQ(state_->outbound_resend->size(), 1u);
  const auto created = state_->outbound_resend->pending().at(0).created_secs;

  testing::internal::CaptureStderr();
  int received = 1;
  for (int pass = 1; pass <= 9; ++pass) {
    app_state::resend_ticker_pass(*state_, created + 2 * pass);
    if (pass <= 8) {
      auto again = phone->next_envelope();
      ASSERT_TRUE(again) << "pass " << pass;
      EXPECT_EQ((*again)["mid"], mid);
      EXPECT_EQ(again->dump(), wire) << "resent byte for byte";
      ++received;
    }
  }
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(received, 9);
  EXPECT_FALSE(phone->next_envelope(1000ms));
  EXPECT_EQ(state_->outbound_resend->size(), 0u);
  EXPECT_NE(log.find("[tivra-relay] resend cap hit, dropping un-acked reply mid=" + mid.substr(0, 8)),
            std::string::npos)
      << log;

  // With the phone's acknowledgement the reply is released.
  phone->send_payload(P{P::ChatRequest{"again"}});
  auto reply = phone->next_envelope();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<P::ChatResponse>(phone->open(*reply)->kind).text, "you said again");
  phone->ack((*reply)["mid"]);
  EXPECT_TRUE(test_relay::TestRelay::wait_for([&] { return state_->outbound_resend->size() == 0; }, kWait));
}

TEST_F(MessagingE2E, DuplicateRequestIsAcknowledgedAgainButNotRunAgain) {
  auto phone = paired_phone();
  auto sealed = phone->sim.seal_for(phone->desktop_box, P{P::RpcRequest{"dup", "echo", 1}}.to_json());
  ASSERT_TRUE(sealed);
  const std::string frame =
      protocol::Envelope::new_reliable(phone->desktop_routing, sealed->nonce_b64, sealed->ciphertext_b64, "p-mid-1")
          .to_json();
  ASSERT_TRUE(phone->sim.send(frame));
  ASSERT_TRUE(phone->next_payload());
  ASSERT_TRUE(phone->sim.send(frame));
  EXPECT_FALSE(phone->next_envelope(1500ms)) << "not answered twice";
  EXPECT_EQ(dispatched_.load(), 1);
  ASSERT_EQ(phone->acks.size(), 2u);
  for (auto& a : phone->acks) {
    EXPECT_EQ(a["mid"], "p-mid-1");
    EXPECT_EQ(a["hop"], "peer");
  }
}

TEST_F(MessagingE2E, LargeReplyArrivesChunkedAndImageUploadLandsUnderASafeName) {
  ::setenv("TIVRA_CHUNKED_SEND", "1", 1);
  auto phone = paired_phone();
  phone->send_payload(P{P::RpcRequest{"big-1", "big", nullptr}});

  std::optional<P::XferBegin> begin;
  std::map<std::uint32_t, std::string> slices;
  std::uint32_t total = 0;
  for (;;) {
    auto e = phone->next_envelope();
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->contains("mid"));
    phone->ack((*e)["mid"]);
    auto p = phone->open(*e);
    ASSERT_TRUE(p);
    if (auto* b = std::get_if<P::XferBegin>(&p->kind)) {
      begin = *b;
      total = b->total_chunks;
    } else {
      auto& c = std::get<P::XferChunk>(p->kind);
      slices[c.index] = *tivra_base::base64_decode(c.bytes);
      total = c.total;
    }
    if (begin && slices.size() == total) break;
  }
  std::string joined;
  for (auto& [i, s] : slices) joined += s;
  EXPECT_EQ(begin->kind, "screen");
  EXPECT_EQ(joined.size(), begin->total_bytes);
  EXPECT_EQ(tivra_base::sha256_hex(joined), begin->sha256);
  auto reply = protocol::read_sealed_payload(joined);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<P::RpcResponse>(reply->kind).request_id, "big-1");
  EXPECT_TRUE(test_relay::TestRelay::wait_for([&] { return state_->outbound_resend->size() == 0; }, kWait));

  // An image from the phone, its chunks out of order.
  std::string image(50000, 'i');
  image[7] = '\x89';
  const std::uint32_t n = 3;
  auto slice = [&](std::uint32_t i) { return tivra_base::base64_encode(image.substr(i * 24576, 24576)); };
  phone->send_payload(P{P::XferChunk{"img", 2, n, slice(2)}}, "u2");
  phone->send_payload(P{P::XferBegin{"img", "image", n, image.size(), tivra_base::sha256_hex(image),
                                     Json{{"request_id", "up-1"}, {"filename", "../../../.bashrc"}}}},
                      "ub");
  phone->send_payload(P{P::XferChunk{"img", 0, n, slice(0)}}, "u0");
  phone->send_payload(P{P::XferChunk{"img", 1, n, slice(1)}}, "u1");
  auto answer = phone->next_envelope();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("mid")) << "the upload's reply is reliable";
  auto r = std::get<P::RpcResponse>(phone->open(*answer)->kind);
  EXPECT_EQ(r.request_id, "up-1");
  ASSERT_TRUE(r.result) << r.error.value_or("");
  fs::path saved = (*r.result)["path"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), home_ / "uploads");
  EXPECT_EQ(saved.filename().string().size(), 32u + 1u + 7u) << saved;  // <hex>-.bashrc
  EXPECT_EQ(*tivra_base::read_file(saved), image);
}

TEST_F(MessagingE2E, SetModeFromThePhoneAndNudgesForAnUnpairedSender) {
  auto phone = paired_phone();
  phone->send_payload(P{P::SetMode{"approval_mode", "full_auto"}}, "sm-1");
  const std::string pair_id = pair_store::pair_id_for(phone->sim.routing_key_b64(), state_->keypair.ed25519_public_b64);
  ASSERT_TRUE(test_relay::TestRelay::wait_for(
      [&] {
        auto v = state_->pair_store->get_setting(pair_id, "approval_mode");
        return v && *v == std::optional<std::string>("full_auto");
      },
      kWait));
  auto file = tivra_base::read_file(home_ / "approval.json");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("\"full_auto\""), std::string::npos);

  auto stranger = make_phone();
  for (int i = 0; i < 3; ++i) stranger->send_payload(P{P::ChatRequest{"let me in"}});
  std::vector<std::string> frames;
  while (auto f = stranger->sim.next_frame(frames.empty() ? kWait : 1500ms)) frames.push_back(*f);
  ASSERT_EQ(frames.size(), 1u) << "one pair-required per interval";
  Json nudge = Json::parse(frames[0]);
  EXPECT_EQ(nudge["unsealed"], true);
  EXPECT_EQ(tivra_base::base64_decode(nudge["ciphertext_b64"].get<std::string>()), R"({"type":"pair-required"})");
}

TEST_F(MessagingE2E, OverlappingStartsMakeOneLink) {
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&] { started += app_state::start_relay_for(state_, io_.get_executor(), options_); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(started.load(), 0) << "the link of SetUp stays the one link";

  // From an empty slot, three overlapping starts make exactly one link.
  auto old = state_->relay_handle.take();
  for (int i = 0; i < 3; ++i)
    callers[i] = std::thread([&] { started += app_state::start_relay_for(state_, io_.get_executor(), options_); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(started.load(), 1);
}

}  // namespace
