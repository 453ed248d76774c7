#include "crypto/keypair.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "crypto/sealing.hpp"
#include "tivra_base/encoding.hpp"

namespace {

TEST(KeyPair, GeneratedPairIsConsistentAndSurvivesJson) {
  const auto kp = crypto::KeyPair::generate();
  for (const auto* f : {&kp.secret_b64, &kp.public_b64, &kp.ed25519_secret_b64, &kp.ed25519_public_b64}) {
    ASSERT_EQ(f->size(), 44u);
    EXPECT_EQ(tivra_base::base64_decode(*f)->size(), 32u);
  }
  const std::string text = tivra_base::dump_compact(kp.to_json());
  EXPECT_EQ(text.find("{\"secret_b64\":"), 0u);
  EXPECT_LT(text.find("\"public_b64\""), text.find("\"ed25519_secret_b64\""));
  EXPECT_LT(text.find("\"ed25519_secret_b64\""), text.find("\"ed25519_public_b64\""));

  auto back = crypto::KeyPair::from_json(*tivra_base::parse_json(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kp);
  // Signs exactly as before (Ed25519 is deterministic) and seals to the same key.
  EXPECT_EQ(*back->sign_challenge("challenge-123"), *kp.sign_challenge("challenge-123"));
  const auto peer = crypto::KeyPair::generate();
  auto sealed = crypto::box_seal(*back->secret(), *crypto::decode_public(peer.public_b64), "m");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*crypto::box_open(*peer.secret(), *crypto::decode_public(kp.public_b64), sealed->nonce_b64,
                              sealed->ciphertext_b64),
            "m");
  // The signature verifies under the stored public key.
  auto sig = *tivra_base::base64_decode(*kp.sign_challenge("challenge-123"));
  auto pub = *tivra_base::base64_decode(kp.ed25519_public_b64);
  EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                        reinterpret_cast<const unsigned char*>("challenge-123"), 13,
                                        reinterpret_cast<const unsigned char*>(pub.data())),
            0);
}

TEST(KeyPair, FromJsonNeedsAllFourKeys) {
  auto j = crypto::KeyPair::generate().to_json();
  j["extra"] = 1;
  EXPECT_TRUE(crypto::KeyPair::from_json(j));
  j.erase("ed25519_public_b64");
  EXPECT_FALSE(crypto::KeyPair::from_json(j));
  EXPECT_FALSE(crypto::KeyPair::from_json(tivra_base::Json::array()));
}

TEST(KeyPair, SecretDecodeErrors) {
  crypto::KeyPair kp = crypto::KeyPair::generate();
  struct Case {
    std::string secret, ed, want_secret, want_ed;
  } cases[] = {
      {tivra_base::base64_encode(std::string(31, 'a')), tivra_base::base64_encode(std::string(33, 'a')),
       "decode error: secret key must be 32 bytes", "decode error: ed25519 secret must be 32 bytes"},
  };
  for (const auto& c : cases) {
    kp.secret_b64 = c.secret;
    kp.ed25519_secret_b64 = c.ed;
    EXPECT_EQ(kp.secret().error().message(), c.want_secret);
    EXPECT_EQ(kp.ed25519_signing_key().error().message(), c.want_ed);
    EXPECT_EQ(kp.sign_challenge("x").error().message(), c.want_ed);
  }
  kp.secret_b64 = "not base64";
  kp.ed25519_secret_b64 = "AAAA=";
  EXPECT_EQ(kp.secret().error().message().rfind("decode error: secret_b64: ", 0), 0u);
  EXPECT_EQ(kp.ed25519_signing_key().error().message().rfind("decode error: ed25519_secret_b64: ", 0), 0u);
}

}  // namespace
