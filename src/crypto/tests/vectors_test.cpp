// Known-answer tests for the primitives under the seal: HKDF-SHA256
// (RFC 5869), X25519 (RFC 7748) and Ed25519 (RFC 8032).
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "crypto/hkdf.hpp"
#include "crypto/keypair.hpp"
#include "crypto/sealing.hpp"
#include "tivra_base/encoding.hpp"

namespace {

std::string unhex(std::string_view h) { return *tivra_base::hex_decode(h); }
std::string hex(std::string_view b) { return tivra_base::hex_lower(b); }
std::string range_bytes(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s.push_back(static_cast<char>(i));
  return s;
}

struct HkdfCase {
  std::string ikm, salt, info;
  std::size_t length;
  std::string prk_hex, okm_hex;
};

TEST(Hkdf, Rfc5869Sha256Vectors) {
  const HkdfCase cases[] = {
      {std::string(22, '\x0b'), range_bytes(0x00, 0x0c), range_bytes(0xf0, 0xf9), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range_bytes(0x00, 0x4f), range_bytes(0x60, 0xaf), range_bytes(0xb0, 0xff), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::string(22, '\x0b'), "", "", 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    const auto prk = crypto::hkdf::extract(c.salt, c.ikm);
    EXPECT_EQ(hex(prk.view()), c.prk_hex);
    const auto okm = crypto::hkdf::expand(prk, c.info, c.length);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm), c.okm_hex);
  }
  EXPECT_FALSE(crypto::hkdf::expand(crypto::hkdf::Prk{}, "", 255 * 32 + 1));
  EXPECT_EQ(crypto::hkdf::expand(crypto::hkdf::Prk{}, "", 255 * 32)->size(), 255u * 32);
}

TEST(X25519, Rfc7748Vectors) {
  struct Case {
    const char *scalar, *u, *out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // Diffie-Hellman example: both sides reach the same secret.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  ASSERT_GE(sodium_init(), 0);
  for (const auto& c : cases) {
    const auto s = unhex(c.scalar), u = unhex(c.u);
    unsigned char out[32];
    ASSERT_EQ(crypto_scalarmult(out, reinterpret_cast<const unsigned char*>(s.data()),
                                reinterpret_cast<const unsigned char*>(u.data())),
              0);
    EXPECT_EQ(hex(std::string_view(reinterpret_cast<char*>(out), 32)), c.out);
  }
  // Public keys of the Diffie-Hellman example, as generate() computes them.
  unsigned char pub[32];
  const auto alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  crypto_scalarmult_base(pub, reinterpret_cast<const unsigned char*>(alice.data()));
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<char*>(pub), 32)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(Ed25519, Rfc8032VectorsThroughSignChallenge) {
  struct Case {
    const char *seed, *pub, *msg, *sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    crypto::KeyPair kp;
    kp.ed25519_secret_b64 = tivra_base::base64_encode(unhex(c.seed));
    auto key = kp.ed25519_signing_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(key->expanded.view().substr(32)), c.pub);
    auto sig = kp.sign_challenge(unhex(c.msg));
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_EQ(sig->size(), 88u);
    EXPECT_EQ(hex(*tivra_base::base64_decode(*sig)), c.sig);
  }
}

}  // namespace
