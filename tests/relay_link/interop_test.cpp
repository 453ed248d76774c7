// Envelopes and acknowledgements between the desktop link and a phone
// through the relay, sealed on the phone with libsodium directly and opened
// with the desktop's crypto module, and back.
#include "link_fixture.hpp"

#include "crypto/sealing.hpp"
#include "phone_sim.hpp"
#include "protocol/sealed_payload.hpp"

namespace relay_link_test {
namespace {

using test_relay::TestRelay;

TEST(SealingInterop, PhoneSealsDesktopOpensAndBack) {
  crypto::KeyPair desktop = crypto::KeyPair::generate();
  phone_sim::PhoneSim phone;
  auto secret = desktop.secret();
  ASSERT_TRUE(secret);
  auto phone_public = crypto::decode_public(phone.box_public_b64());
  ASSERT_TRUE(phone_public);

  for (std::string plaintext : {std::string(), std::string("{\"type\":\"chat-request\",\"text\":\"hi\"}"),
                                std::string(70000, 'x')}) {
    auto from_phone = phone.seal_for(desktop.public_b64, plaintext);
    ASSERT_TRUE(from_phone);
    auto opened = crypto::box_open(*secret, *phone_public, from_phone->nonce_b64, from_phone->ciphertext_b64);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, plaintext);

    auto from_desktop = crypto::box_seal(*secret, *phone_public, plaintext);
    ASSERT_TRUE(from_desktop);
    auto back = phone.open_from(desktop.public_b64, from_desktop->nonce_b64, from_desktop->ciphertext_b64);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plaintext);
  }

  // Another phone's seal does not open as this one's.
  phone_sim::PhoneSim stranger;
  auto foreign = stranger.seal_for(desktop.public_b64, "x");
  ASSERT_TRUE(foreign);
  auto refused = crypto::box_open(*secret, *phone_public, foreign->nonce_b64, foreign->ciphertext_b64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open failed (wrong key or corrupted ciphertext)");
}

TEST_F(LinkTest, SealedMessagesAndAcksTravelBothWays) {
  start_link();
  ASSERT_TRUE(wait_connected());
  phone_sim::PhoneSim phone;
  ASSERT_TRUE(phone.connect(relay->ws_url()));

  // Phone → desktop: a sealed rpc-request.
  const std::string request = R"({"type":"rpc-request","request_id":"q1","method":"tmux.windows","params":{}})";
  auto sealed = phone.seal_for(keys.public_b64, request);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(phone.send(protocol::Envelope::new_reliable(key(), sealed->nonce_b64, sealed->ciphertext_b64, "p-1")
                             .to_json()));
  ASSERT_TRUE(TestRelay::wait_for([&] { return handler->envelopes().size() == 1; }));
  protocol::Envelope got = handler->envelopes()[0];
  EXPECT_EQ(got.from, phone.routing_key_b64());
  EXPECT_EQ(got.mid, "p-1");
  auto secret = keys.secret();
  auto phone_public = crypto::decode_public(phone.box_public_b64());
  ASSERT_TRUE(secret && phone_public);
  auto opened = crypto::box_open(*secret, *phone_public, got.nonce_b64, got.ciphertext_b64);
  ASSERT_TRUE(opened);
  auto payload = protocol::read_sealed_payload(*opened);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->type_tag(), "rpc-request");
  EXPECT_EQ(handle->obs().peer_inbound.load(), 1u);
  EXPECT_EQ(handle->obs().snapshot().last_peer_secs_ago, 0u);

  // Desktop → phone: the reply, then the end-to-end ack of the request.
  protocol::SealedPayload reply{protocol::SealedPayload::RpcResponse{"q1", tivra_base::Json::array(), std::nullopt}};
  auto out = crypto::box_seal(*secret, *phone_public, reply.to_json());
  ASSERT_TRUE(out);
  ASSERT_TRUE(handle->send(protocol::Envelope::new_reliable(phone.routing_key_b64(), out->nonce_b64,
                                                            out->ciphertext_b64, "d-1")));
  handle->send_peer_ack(phone.routing_key_b64(), "p-1");
  std::vector<std::string> frames;
  for (int i = 0; i < 2; ++i) {
    auto f = phone.next_frame();
    ASSERT_TRUE(f);
    frames.push_back(*f);
  }
  std::optional<protocol::Envelope> reply_env;
  bool peer_ack = false;
  for (const auto& f : frames) {
    if (auto e = protocol::read_envelope(f); e && f.find("relay-ack") == std::string::npos) reply_env = *e;
    if (f == R"({"type":"relay-ack","mid":"p-1","hop":"peer","from":")" + key() + "\"}") peer_ack = true;
  }
  EXPECT_TRUE(peer_ack);
  ASSERT_TRUE(reply_env);
  EXPECT_EQ(reply_env->from, key());
  auto reply_text = phone.open_from(keys.public_b64, reply_env->nonce_b64, reply_env->ciphertext_b64);
  ASSERT_TRUE(reply_text);
  EXPECT_EQ(*reply_text, reply.to_json());

  // The phone's ack of the desktop's reply reaches the handler's ack path.
  ASSERT_TRUE(phone.send(R"({"type":"relay-ack","to":")" + key() + R"(","mid":"d-1","hop":"peer"})"));
  ASSERT_TRUE(TestRelay::wait_for([&] { return handler->acks().size() == 1; }));
  EXPECT_EQ(handler->acks()[0], (std::pair<std::string, std::string>{"d-1", "peer"}));
}

TEST_F(LinkTest, BinaryFramesAndUnreadableFrames) {
  start_link();
  ASSERT_TRUE(wait_connected());
  const auto frames_before = handle->obs().frames_in.load();

  ASSERT_TRUE(relay->send_to(key(), R"({"type":"relay-ack","mid":"m9","hop":"relay"})", true));
  ASSERT_TRUE(TestRelay::wait_for([&] { return handler->acks().size() == 1; }));
  EXPECT_EQ(handler->acks()[0], (std::pair<std::string, std::string>{"m9", "relay"}));

  ASSERT_TRUE(relay->send_to(key(), R"({"to":"K","nonce_b64":"N","ciphertext_b64":"C","from":"F"})", true));
  ASSERT_TRUE(TestRelay::wait_for([&] { return handler->envelopes().size() == 1; }));
  EXPECT_EQ(handler->envelopes()[0].from, "F");

  // Neither an ack nor an envelope: only counted.
  ASSERT_TRUE(relay->send_to(key(), R"({"type":"relay-ack","mid":"","hop":"peer"})"));
  ASSERT_TRUE(relay->send_to(key(), "not json at all"));
  ASSERT_TRUE(relay->send_to(key(), std::string("\xff\xfe", 2), true));
  ASSERT_TRUE(TestRelay::wait_for([&] { return handle->obs().frames_in.load() >= frames_before + 5; }));
  EXPECT_EQ(handler->acks().size(), 1u);
  EXPECT_EQ(handler->envelopes().size(), 1u);
  EXPECT_EQ(handle->obs().peer_inbound.load(), 1u);
  EXPECT_TRUE(handle->status().connected);
}

TEST_F(LinkTest, DuplicatedDeliveryReachesTheHandlerTwice) {
  start_link();
  ASSERT_TRUE(wait_connected());
  phone_sim::PhoneSim phone;
  ASSERT_TRUE(phone.connect(relay->ws_url()));
  relay->set_duplicate(true);
  ASSERT_TRUE(phone.send(protocol::Envelope::new_reliable(key(), "N", "C", "p-7").to_json()));
  ASSERT_TRUE(TestRelay::wait_for([&] { return handler->envelopes().size() == 2; }));
  EXPECT_EQ(handler->envelopes()[0], handler->envelopes()[1]);
  relay->set_duplicate(false);
  relay->set_drop(true);
  ASSERT_TRUE(phone.send(protocol::Envelope::create(key(), "N", "C").to_json()));
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay->frames_from(phone.routing_key_b64()).size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(handler->envelopes().size(), 2u);
}

}  // namespace
}  // namespace relay_link_test
