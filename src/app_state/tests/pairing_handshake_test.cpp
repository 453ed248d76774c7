// The pair-init handshake and the pair-required nudges.
#include <gtest/gtest.h>

#include "app_state/pair_commands.hpp"
#include "messaging_harness.hpp"
#include "pairing/pair_link.hpp"
#include "tivra_base/encoding.hpp"

namespace messaging_test {
namespace {

using P = protocol::SealedPayload;

class PairInit : public Messaging {
 protected:
  protocol::Envelope init_envelope(const crypto::KeyPair& phone, std::string nonce, std::string from,
                                   std::optional<std::string> desktop = std::nullopt) {
    P payload{P::PairInit{desktop.value_or(state_->keypair.public_b64), phone.public_b64, "sig", std::move(nonce)}};
    protocol::Envelope e;
    e.to = state_->keypair.ed25519_public_b64;
    e.ciphertext_b64 = tivra_base::base64_encode(payload.to_json());
    e.unsealed = true;
    e.from = std::move(from);
    return e;
  }
  std::string pending_nonce() {
    auto s = state_->pair_session.get();
    return s ? s->nonce : std::string();
  }
  void show_qr() { ASSERT_TRUE(app_state::make_pair_payload(*state_)); }
};

TEST_F(PairInit, PhonePairsWithTheLinkNonceAndOpensTheSealedAckWithTheUploadToken) {
  ::setenv("TIVRA_CONV_TOKEN", "upload-secret", 1);
  show_qr();
  auto log = deliver(init_envelope(phone_, pending_nonce(), phone_routing_));
  EXPECT_EQ(log.find("rejected"), std::string::npos) << log;

  auto peer = keystore::load_peer();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->peer_pubkey_b64, phone_.public_b64);
  EXPECT_EQ(peer->peer_routing_pubkey_b64, phone_routing_);
  EXPECT_FALSE(state_->pair_session.get()) << "one QR code pairs one phone";

  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to, phone_routing_);
  EXPECT_FALSE(out[0].mid) << "the pair-ack is not resent";
  auto ack = open(out[0]);
  ASSERT_TRUE(std::holds_alternative<P::PairAck>(ack.kind));
  EXPECT_EQ(std::get<P::PairAck>(ack.kind).upload_token, "upload-secret");
  EXPECT_TRUE(raw().empty()) << "unsealed messages are never acknowledged";
}

// Every refusal leaves the stored phone and the pending pairing as they were.
TEST_F(PairInit, RefusalsTable) {
  const auto intruder = crypto::KeyPair::generate();
  struct Case {
    const char* name;
    bool qr_shown;
    bool phone_paired;
    std::function<std::string(const std::string& pending)> nonce;
    std::optional<std::string> desktop;  // claimed desktop key
    const char* error;
  };
  const Case cases[] = {
      {"no nonce, nothing paired, no QR shown", false, false, [](auto&) { return ""; }, {},
       "pair-init without the pairing nonce — scan the current QR to pair"},
      {"no nonce while a QR is shown", true, false, [](auto&) { return ""; }, {},
       "pair-init without the pairing nonce — scan the current QR to pair"},
      {"foreign nonce", true, false,
       [](auto&) { return tivra_base::base64_encode(tivra_base::random_bytes(32)); }, {},
       "pair-init nonce mismatch (stale or foreign QR)"},
      {"nonce differing only in length", true, false, [](auto& n) { return n + "A"; }, {},
       "pair-init nonce mismatch (stale or foreign QR)"},
      {"a nonce but no QR pending", false, false,
       [](auto&) { return tivra_base::base64_encode(tivra_base::random_bytes(32)); }, {},
       "pair-init nonce mismatch (stale or foreign QR)"},
      {"no nonce while another phone is paired", false, true, [](auto&) { return ""; }, {},
       "already paired with a different peer — scan the current QR to re-pair"},
      {"the desktop's Ed25519 key as desktop_pubkey", true, false, [](auto& n) { return n; }, "ED", "desktop_pubkey mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app_state::reset_pairing(*state_));
    if (c.phone_paired) pair_phone();
    if (c.qr_shown) show_qr();
    const std::string pending = pending_nonce();
    std::optional<std::string> desktop = c.desktop;
    if (desktop && *desktop == "ED") desktop = state_->keypair.ed25519_public_b64;
    auto log = deliver(init_envelope(intruder, c.nonce(pending), "intruder-routing", desktop));
    EXPECT_NE(log.find(std::string("[tivra-relay] pair-init rejected: ") + c.error), std::string::npos) << log;
    auto peer = keystore::load_peer();
    ASSERT_TRUE(peer);
    if (c.phone_paired) EXPECT_EQ(peer->peer_pubkey_b64, phone_.public_b64);
    else EXPECT_FALSE(peer->peer_pubkey_b64);
    EXPECT_EQ(pending_nonce(), pending) << "the pending pairing survives a refusal";
    EXPECT_TRUE(sent().empty()) << "nothing is answered to a refused pair-init";
  }
}

TEST_F(PairInit, BadPhoneKeysAreRefused) {
  show_qr();
  for (std::string key : {std::string("not base64!"), tivra_base::base64_encode(std::string(32, '\0')),
                          tivra_base::base64_encode(std::string(16, 'k'))}) {
    SCOPED_TRACE(key);
    auto result = handler_->handle_pair_init(state_->keypair.public_b64, key, pending_nonce(), "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("phone_pubkey not a valid Curve25519 public: ", 0), 0u) << result.error();
  }
  EXPECT_FALSE(keystore::load_peer()->peer_pubkey_b64);
}

TEST_F(PairInit, UsedNonceNoLongerPairsAnotherPhoneButTheSamePhoneMayRepeat) {
  show_qr();
  const std::string nonce = pending_nonce();
  ASSERT_TRUE(handler_->handle_pair_init(state_->keypair.public_b64, phone_.public_b64, nonce, phone_routing_));

  const auto second = crypto::KeyPair::generate();
  auto again = handler_->handle_pair_init(state_->keypair.public_b64, second.public_b64, nonce, "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "already paired with a different peer — scan the current QR to re-pair");

  // The paired phone re-announcing itself, with or without the old nonce.
  EXPECT_TRUE(handler_->handle_pair_init(state_->keypair.public_b64, phone_.public_b64, "", phone_routing_));
  EXPECT_TRUE(handler_->handle_pair_init(state_->keypair.public_b64, phone_.public_b64, nonce, phone_routing_));
  EXPECT_EQ(keystore::load_peer()->peer_pubkey_b64, phone_.public_b64);
}

TEST_F(PairInit, NewPhoneWithCurrentNonceReplacesTheIncumbentAndSecondLinkInvalidatesFirst) {
  pair_phone();
  show_qr();
  const std::string first = pending_nonce();
  show_qr();
  const std::string second = pending_nonce();
  ASSERT_NE(first, second);

  const auto new_phone = crypto::KeyPair::generate();
  auto stale = handler_->handle_pair_init(state_->keypair.public_b64, new_phone.public_b64, first, "new-routing");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "pair-init nonce mismatch (stale or foreign QR)");

  testing::internal::CaptureStderr();
  auto fresh = handler_->handle_pair_init(state_->keypair.public_b64, new_phone.public_b64, second, "new-routing");
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(log.find("auto-clearing the stale incumbent peer"), std::string::npos);
  auto peer = keystore::load_peer();
  EXPECT_EQ(peer->peer_pubkey_b64, new_phone.public_b64);
  EXPECT_EQ(peer->peer_routing_pubkey_b64, "new-routing");
}

// The phone's public key is no secret: repeating it without the QR nonce
// must not move the phone's routing to whoever sends it.
TEST_F(PairInit, RepeatedPhoneKeyFromANewRoutingKeyNeedsTheQrOrASealedMessageFromThePhone) {
  pair_phone();
  auto log = deliver(init_envelope(phone_, "", "third-party-routing"));
  EXPECT_NE(log.find("[tivra-relay] pair-init rejected: routing key change for the paired phone without the QR nonce "
                     "or a sealed message from its key (have " +
                     phone_routing_ + ", got third-party-routing)"),
            std::string::npos)
      << log;
  EXPECT_EQ(keystore::load_peer()->peer_routing_pubkey_b64, phone_routing_);
  EXPECT_TRUE(sent().empty());

  // A copy of a sealed message the phone already sent proves nothing.
  auto handled = sealed(rpc("r-1", "x"));
  deliver(handled);
  (void)sent();
  handled.from = "third-party-routing";
  deliver(handled);
  (void)sent();
  log = deliver(init_envelope(phone_, "", "third-party-routing"));
  EXPECT_NE(log.find("pair-init rejected: routing key change"), std::string::npos) << log;
  EXPECT_EQ(keystore::load_peer()->peer_routing_pubkey_b64, phone_routing_);

  // The phone itself, moved to a new routing key: its sealed message is
  // refused with a nudge (not held back by the global nudge limit), and
  // its pair-init then moves the routing.
  for (int i = 0; i <= static_cast<int>(app_state::kNudgeGlobalLimit); ++i)
    asio::co_spawn(io_, handler_->emit_pair_required("crowd-" + std::to_string(i)), asio::detached);
  testing::internal::CaptureStderr();
  io_.run();
  io_.restart();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(global limit)"), std::string::npos);
  (void)sent();
  auto moved = sealed(rpc("r-2", "x"));
  moved.from = "phone-new-routing";
  log = deliver(moved);
  EXPECT_NE(log.find("from mismatch"), std::string::npos) << log;
  auto nudges = sent();
  ASSERT_EQ(nudges.size(), 1u) << log;
  EXPECT_EQ(nudges[0].to, "phone-new-routing");
  log = deliver(init_envelope(phone_, "", "phone-new-routing"));
  EXPECT_EQ(log.find("rejected"), std::string::npos) << log;
  EXPECT_EQ(keystore::load_peer()->peer_routing_pubkey_b64, "phone-new-routing");
  auto ack = sent();
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<P::PairAck>(open(ack[0]).kind));

  // With the QR nonce a new routing key needs nothing more.
  show_qr();
  ASSERT_TRUE(handler_->handle_pair_init(state_->keypair.public_b64, phone_.public_b64, pending_nonce(), "qr-routing"));
  EXPECT_EQ(keystore::load_peer()->peer_routing_pubkey_b64, "qr-routing");
}

TEST_F(PairInit, UnsealedNonPairInitAndMalformedBodiesAreDropped) {
  struct Case {
    const char* name;
    std::string ciphertext;
    bool with_from;
    const char* log;
  };
  P chat{P::ChatRequest{"hi"}};
  const Case cases[] = {
      {"no from", tivra_base::base64_encode(chat.to_json()), false, "missing relay-supplied `from`"},
      {"bad base64", "@@@", true, "bad ciphertext_b64"},
      {"too large", tivra_base::base64_encode(std::string(65537, ' ')), true, "body too large (65537 > 65536)"},
      {"not a payload", tivra_base::base64_encode("{}"), true, "body is not a valid SealedPayload"},
      {"chat request", tivra_base::base64_encode(chat.to_json()), true, "drop unsealed non-pair-init payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Envelope e;
    e.unsealed = true;
    e.ciphertext_b64 = c.ciphertext;
    if (c.with_from) e.from = phone_routing_;
    auto log = deliver(e);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_TRUE(sent().empty());
  }
}

class Nudges : public Messaging {};

TEST_F(Nudges, UnpairedSenderGetsOnePairRequiredPerInterval) {
  auto envelope = sealed(rpc("r1", "x"));
  auto log = deliver(envelope);
  EXPECT_NE(log.find("drop sealed envelope: not paired yet"), std::string::npos);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].unsealed);
  EXPECT_EQ(out[0].to, phone_routing_);
  EXPECT_EQ(tivra_base::base64_decode(out[0].ciphertext_b64), std::string(protocol::PAIR_REQUIRED_BODY));

  now_ += std::chrono::milliseconds(4900);
  log = deliver(envelope);
  EXPECT_NE(log.find("emit_pair_required SKIP: rate-limited for " + phone_routing_), std::string::npos);
  EXPECT_TRUE(sent().empty());

  now_ += std::chrono::milliseconds(100);
  deliver(envelope);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Nudges, ForeignSenderIsNudgedAndPairingClearsItsRecord) {
  pair_phone();
  auto envelope = sealed(rpc("r1", "x"));
  envelope.from = "someone-else";
  auto log = deliver(envelope);
  EXPECT_NE(log.find("from mismatch (have " + phone_routing_ + ", got someone-else)"), std::string::npos) << log;
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(handler_->nudge_map_size(), 1u);
  handler_->note_peer_paired("someone-else");
  EXPECT_EQ(handler_->nudge_map_size(), 0u);
}

// Made-up senders, each new, get a few nudges a minute in all.
TEST_F(Nudges, ACrowdOfNewSendersGetsAFewNudgesPerMinuteInAll) {
  auto nudge_all = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      asio::co_spawn(io_, handler_->emit_pair_required("sender-" + std::to_string(i)), asio::detached);
    testing::internal::CaptureStderr();
    io_.run();
    io_.restart();
    return testing::internal::GetCapturedStderr();
  };
  auto log = nudge_all(0, 1000);
  EXPECT_EQ(sent().size(), app_state::kNudgeGlobalLimit);
  EXPECT_NE(log.find("emit_pair_required SKIP: 10 nudges in the last 60s (global limit) for sender-999"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_EQ(handler_->nudge_map_size(), app_state::kNudgeGlobalLimit) << "refused senders are not recorded";

  now_ += std::chrono::seconds(59);
  nudge_all(1000, 1010);
  EXPECT_TRUE(sent().empty());
  now_ += std::chrono::seconds(1);
  nudge_all(1010, 1030);
  EXPECT_EQ(sent().size(), app_state::kNudgeGlobalLimit);
}

// Proven phones are exempt from the global limit, so only they can fill the
// per-sender record up to its cap.
TEST_F(Nudges, FullMapOfRecentSendersIsClearedForANewOne) {
  for (int i = 0; i < 256; ++i) {
    asio::co_spawn(io_, handler_->emit_pair_required("sender-" + std::to_string(i), true), asio::detached);
  }
  testing::internal::CaptureStderr();
  io_.run();
  io_.restart();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(handler_->nudge_map_size(), 256u);
  (void)sent();
  testing::internal::CaptureStderr();
  asio::co_spawn(io_, handler_->emit_pair_required("newcomer", true), asio::detached);
  io_.run();
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("nudge map at cap (256)"), std::string::npos);
  EXPECT_EQ(handler_->nudge_map_size(), 1u);
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace messaging_test
