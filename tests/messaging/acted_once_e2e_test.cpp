// What a paired phone sends is acted on once, however late a copy of it
// comes back, and every request the phone waits on gets an answer: an
// upload whose begin comes last, a request that finds every reply permit
// taken, a request too large for one message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state/reply_permits.hpp"
#include "app_state/request_workers.hpp"
#include "e2e_harness.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/files.hpp"

namespace {

using namespace messaging_e2e;

// Whether the relay-ack of `mid` reached the phone, reading its frames
// until it does (acks and envelopes travel in queues of their own, so an
// ack may come after a reply sent later).
bool acked(Phone& phone, const std::string& mid) {
  auto seen = [&] {
    return std::any_of(phone.acks.begin(), phone.acks.end(), [&](const Json& a) { return a["mid"] == mid; });
  };
  while (!seen()) {
    auto frame = phone.sim.next_frame(kWait);
    if (!frame) return false;
    Json j = Json::parse(*frame, nullptr, false);
    if (j.value("type", "") == "relay-ack") phone.acks.push_back(std::move(j));
  }
  return true;
}

// The relay keeps the phone's envelopes and sends them again a day later,
// each under a new message id (the id travels outside the seal): none is
// acted on again. Nor is any acknowledged: by its nonce alone such a copy
// cannot be told from a new message the replay record mistakes for one,
// which the phone must be left to send again.
TEST_F(MessagingE2E, EnvelopesSentAgainADayLaterAreNotActedOn) {
  auto phone = paired_phone();
  const std::string pair_id = pair_store::pair_id_for(phone->sim.routing_key_b64(), state_->keypair.ed25519_public_b64);
  auto approval_mode = [&] { return *state_->pair_store->get_setting(pair_id, "approval_mode"); };
  const std::vector<protocol::Envelope> kept = {
      phone->sealed_envelope(P{P::SetMode{"approval_mode", "full_auto"}}.to_json(), "sm-1"),
      phone->sealed_envelope(P{P::RpcRequest{"r-1", "echo", Json{{"n", 1}}}}.to_json(), "rq-1")};
  for (const auto& e : kept) ASSERT_TRUE(phone->sim.send(e.to_json()));
  auto reply = phone->next_payload();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<P::RpcResponse>(reply->kind).request_id, "r-1");
  EXPECT_EQ(approval_mode(), std::optional<std::string>("full_auto"));

  // The user sets the mode back; a day passes (the record of opened
  // envelopes keeps no time, so nothing in it ages out).
  ASSERT_TRUE(state_->pair_store->set_setting(pair_id, "approval_mode", "standard"));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    protocol::Envelope copy = kept[i];
    copy.mid = "relay-" + std::to_string(i);
    copy.from = phone->sim.routing_key_b64();
    ASSERT_TRUE(relay_.send_to(state_->keypair.ed25519_public_b64, copy.to_json()));
  }
  // Envelopes are handled in order: the answer to a fresh request comes
  // after whatever the copies would have caused.
  phone->send_payload(P{P::RpcRequest{"r-2", "echo", Json{{"n", 2}}}}, "rq-2");
  reply = phone->next_payload();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<P::RpcResponse>(reply->kind).request_id, "r-2") << "the copy of r-1 was answered again";
  EXPECT_EQ(dispatched_.load(), 2);
  EXPECT_EQ(approval_mode(), std::optional<std::string>("standard"));
  // The copies came before rq-2, and acknowledgements leave in order.
  ASSERT_TRUE(acked(*phone, "rq-2"));
  for (const auto& ack : phone->acks) EXPECT_FALSE(ack["mid"].get<std::string>().starts_with("relay-")) << ack;
}

// Every chunk of an upload arrives before its begin (a begin resent after
// a loss, a relay that reorders): the upload waits for the begin, then is
// written and answered. Its digest is checked all the same: an upload
// whose bytes do not match it is written nowhere.
TEST_F(MessagingE2E, UploadWhoseChunksAllComeBeforeItsBeginIsWrittenWhenTheBeginComes) {
  auto phone = paired_phone();
  std::string image(50000, 'i');
  image[9] = '\x89';
  const std::uint32_t n = 3;
  auto send_upload = [&](const std::string& id, const std::string& digest) {
    for (std::uint32_t i : {2u, 0u, 1u})
      phone->send_payload(P{P::XferChunk{id, i, n, tivra_base::base64_encode(image.substr(i * 24576, 24576))}},
                          id + "-" + std::to_string(i));
    phone->send_payload(P{P::XferBegin{id, "image", n, image.size(), digest,
                                       Json{{"request_id", id}, {"filename", id + ".png"}}}},
                        id + "-begin");
  };
  send_upload("corrupt", tivra_base::sha256_hex(image + "x"));
  send_upload("whole", tivra_base::sha256_hex(image));

  auto answer = phone->next_envelope();
  ASSERT_TRUE(answer);
  phone->ack((*answer)["mid"]);
  auto r = std::get<P::RpcResponse>(phone->open(*answer)->kind);
  EXPECT_EQ(r.request_id, "whole");
  ASSERT_TRUE(r.result) << r.error.value_or("");
  EXPECT_EQ(*tivra_base::read_file((*r.result)["path"].get<std::string>()), image);
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(home_ / "uploads")) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].string().ends_with("-whole.png")) << written[0];
}

// With 128 requests running, one more is acknowledged and answered "busy"
// at once instead of being dropped; its permit-free answer runs nothing.
TEST_F(MessagingE2E, ARequestThatFindsEveryReplyPermitTakenIsAnsweredBusy) {
  auto phone = paired_phone();
  std::vector<app_state::ReplyPermit> held;
  while (auto permit = app_state::ReplyPermit::try_take()) held.push_back(std::move(*permit));
  ASSERT_EQ(held.size(), static_cast<std::size_t>(app_state::REPLY_SPAWN_PERMIT_COUNT));

  phone->send_payload(P{P::RpcRequest{"r-busy", "echo", 1}}, "busy-mid");
  auto reply = phone->next_payload();
  ASSERT_TRUE(reply);
  auto r = std::get<P::RpcResponse>(reply->kind);
  EXPECT_EQ(r.request_id, "r-busy");
  EXPECT_EQ(r.error, app_state::kRepliesBusy);
  EXPECT_TRUE(acked(*phone, "busy-mid"));
  EXPECT_EQ(dispatched_.load(), 0);

  held.clear();
  phone->send_payload(P{P::RpcRequest{"r-after", "echo", 2}}, "after-mid");
  reply = phone->next_payload();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<P::RpcResponse>(reply->kind).result, Json(2));
}

// A request too large for one message (3 MB typed into a tab) is not run,
// and the phone waiting on it is answered under its id; a message with no
// request id to answer under gets nothing.
TEST_F(MessagingE2E, ARequestTooLargeForOneMessageIsAnsweredWithAnError) {
  auto phone = paired_phone();
  const std::string over(70000, 'o');
  phone->send_payload(P{P::ChatRequest{over}}, "big-chat");
  phone->send_payload(P{P::RpcRequest{"", "tmux.sendText", Json{{"window", 0}, {"text", over}}}}, "big-no-id");
  const std::string text(3 << 20, 't');
  phone->send_payload(P{P::RpcRequest{"big-1", "tmux.sendText", Json{{"window", 0}, {"text", text}}}}, "big-mid");
  // Sealing, relaying and opening 3 MB under the sanitizers takes seconds
  // on a busy machine: the wait only has to tell a lost answer from a slow one.
  auto reply = phone->next_payload(std::chrono::minutes(2));
  ASSERT_TRUE(reply);
  auto r = std::get<P::RpcResponse>(reply->kind);
  EXPECT_EQ(r.request_id, "big-1") << "the messages without an id to answer under were answered";
  EXPECT_EQ(r.error, app_state::kPayloadTooLarge);
  EXPECT_FALSE(r.result);
  EXPECT_EQ(dispatched_.load(), 0);
}

}  // namespace
