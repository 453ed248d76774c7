#include "crypto/sealing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto/base64.hpp"
#include "tivra_base/encoding.hpp"

namespace {

using crypto::CryptoError;

struct Party {
  crypto::KeyPair kp = crypto::KeyPair::generate();
  crypto::X25519Secret secret() const { return *kp.secret(); }
  crypto::PublicKey pub() const { return *crypto::decode_public(kp.public_b64); }
};

std::string flip_bit(const std::string& b64, std::size_t byte, int bit) {
  auto raw = *tivra_base::base64_decode(b64);
  raw[byte] = static_cast<char>(raw[byte] ^ (1 << bit));
  return tivra_base::base64_encode(raw);
}

TEST(Sealing, SealsInOneDirectionAndOpensInTheOther) {
  Party desktop, phone;
  const std::string msg = R"({"type":"chat","text":"héllo"})";
  auto to_phone = crypto::box_seal(desktop.secret(), phone.pub(), msg);
  ASSERT_TRUE(to_phone);
  EXPECT_EQ(to_phone->nonce_b64.size(), 16u);
  EXPECT_EQ(*crypto::box_open(phone.secret(), desktop.pub(), to_phone->nonce_b64, to_phone->ciphertext_b64), msg);

  auto to_desktop = crypto::box_seal(phone.secret(), desktop.pub(), "reply");
  ASSERT_TRUE(to_desktop);
  EXPECT_EQ(*crypto::box_open(desktop.secret(), phone.pub(), to_desktop->nonce_b64, to_desktop->ciphertext_b64),
            "reply");

  // Same key both ways: the desktop can open what it sealed to the phone.
  EXPECT_EQ(*crypto::derive_key(desktop.secret(), phone.pub()), *crypto::derive_key(phone.secret(), desktop.pub()));
}

TEST(Sealing, EverySealDrawsAFreshNonce) {
  Party a, b;
  auto s1 = *crypto::box_seal(a.secret(), b.pub(), "same");
  auto s2 = *crypto::box_seal(a.secret(), b.pub(), "same");
  EXPECT_NE(s1.nonce_b64, s2.nonce_b64);
  EXPECT_NE(s1.ciphertext_b64, s2.ciphertext_b64);
  EXPECT_EQ(*crypto::box_open(b.secret(), a.pub(), s1.nonce_b64, s1.ciphertext_b64), "same");
  EXPECT_EQ(*crypto::box_open(b.secret(), a.pub(), s2.nonce_b64, s2.ciphertext_b64), "same");
}

TEST(Sealing, EmptyPlaintextIsJustTheTag) {
  Party a, b;
  auto s = *crypto::box_seal(a.secret(), b.pub(), "");
  EXPECT_EQ(s.ciphertext_b64.size(), 24u);
  auto opened = crypto::box_open(b.secret(), a.pub(), s.nonce_b64, s.ciphertext_b64);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "");
}

TEST(Sealing, AnyFlippedBitOrForeignKeyIsRefused) {
  Party a, b, stranger;
  auto s = *crypto::box_seal(a.secret(), b.pub(), "payload of some length");
  const auto ct_len = tivra_base::base64_decode(s.ciphertext_b64)->size();
  const std::string open_text = "open failed (wrong key or corrupted ciphertext)";
  struct Tamper {
    std::string nonce, ct;
  } tampered[] = {
      {flip_bit(s.nonce_b64, 0, 0), s.ciphertext_b64},
      {flip_bit(s.nonce_b64, 11, 7), s.ciphertext_b64},
      {s.nonce_b64, flip_bit(s.ciphertext_b64, 0, 3)},            // encrypted bytes
      {s.nonce_b64, flip_bit(s.ciphertext_b64, ct_len - 1, 0)},   // tag
      {s.nonce_b64, flip_bit(s.ciphertext_b64, ct_len - 16, 5)},  // first tag byte
  };
  for (const auto& t : tampered) {
    auto r = crypto::box_open(b.secret(), a.pub(), t.nonce, t.ct);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CryptoError::Kind::Open);
    EXPECT_EQ(r.error().message(), open_text);
  }
  auto foreign = crypto::box_open(stranger.secret(), a.pub(), s.nonce_b64, s.ciphertext_b64);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), open_text);
  auto wrong_peer = crypto::box_open(b.secret(), stranger.pub(), s.nonce_b64, s.ciphertext_b64);
  EXPECT_FALSE(wrong_peer);
}

TEST(Sealing, WrongLengthsAndBadTextAreRefusedInOrder) {
  Party a, b;
  auto s = *crypto::box_seal(a.secret(), b.pub(), "x");
  const std::string eight = tivra_base::base64_encode(std::string(8, 'n'));
  const std::string fifteen = tivra_base::base64_encode(std::string(15, 'c'));
  struct Case {
    std::string nonce, ct, want;
  } cases[] = {
      // The nonce is judged before the ciphertext is looked at.
      {eight, "!!!!", "decode error: nonce must be 12 bytes, got 8"},
      {eight, fifteen, "decode error: nonce must be 12 bytes, got 8"},
      {s.nonce_b64, fifteen, "decode error: ciphertext too short to contain a 16-byte tag (got 15 bytes)"},
      {s.nonce_b64, "", "decode error: ciphertext too short to contain a 16-byte tag (got 0 bytes)"},
  };
  for (const auto& c : cases) {
    auto r = crypto::box_open(b.secret(), a.pub(), c.nonce, c.ct);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
  // Missing padding or non-zero trailing bits: named by the field.
  struct Prefix {
    std::string nonce, ct, prefix;
  } prefixed[] = {
      {"AAAAAAAAAAAAAAA", s.ciphertext_b64, "decode error: nonce_b64: "},
      {"AAAAAAAAAAAAAAB=", s.ciphertext_b64, "decode error: nonce_b64: "},
      {s.nonce_b64, s.ciphertext_b64.substr(0, s.ciphertext_b64.find('=')), "decode error: ciphertext_b64: "},
      {s.nonce_b64, "AAAAAAAAAAAAAAAAAAAAAB==", "decode error: ciphertext_b64: "},
  };
  for (const auto& c : prefixed) {
    auto r = crypto::box_open(b.secret(), a.pub(), c.nonce, c.ct);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CryptoError::Kind::Decode);
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
  }
}

TEST(Sealing, PublicKeyLengthsAndLowOrderKeys) {
  EXPECT_TRUE(crypto::decode_public(tivra_base::base64_encode(std::string(32, '\x09'))));
  for (std::size_t n : {31u, 33u}) {
    auto r = crypto::decode_public(tivra_base::base64_encode(std::string(n, '\x09')));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decode error: public key must be 32 bytes");
  }
  auto bad = crypto::decode_public("AAAA AAA=");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("decode error: public_b64: ", 0), 0u);

  // The all-zero point: a predictable shared secret is never used.
  Party a;
  crypto::PublicKey zero{};
  EXPECT_FALSE(crypto::derive_key(a.secret(), zero));
  auto sealed = crypto::box_seal(a.secret(), zero, "x");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().message(), "seal failed");
}

TEST(Base64, StrictProfile) {
  EXPECT_EQ(*crypto::b64::decode("aGk="), "hi");
  EXPECT_EQ(*crypto::b64::decode(""), "");
  for (const char* bad : {"aGk", "aGl=", "aG==k", "a===", "aGk=\n", "aG-k", "====", "a"}) {
    EXPECT_FALSE(crypto::b64::decode(bad)) << bad;
  }
}

}  // namespace
