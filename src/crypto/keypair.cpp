#include "crypto/keypair.hpp"

#include <cstdlib>

#include <sodium.h>

#include "crypto/base64.hpp"
#include "crypto/sodium.hpp"
#include "tivra_base/log.hpp"

namespace crypto {
namespace {

// Decodes a secret field into a buffer wiped over its whole capacity.
std::expected<SecretBytes<32>, CryptoError> decode_secret(std::string_view b64, std::string_view field,
                                                          std::string_view length_text) {
  auto raw = b64::decode(b64);
  if (!raw) return std::unexpected(CryptoError::decode(std::string(field) + ": " + raw.error()));
  if (raw->size() != 32) {
    wipe_string(*raw);
    return std::unexpected(CryptoError::decode(std::string(length_text)));
  }
  SecretBytes<32> out(*raw);
  wipe_string(*raw);
  return out;
}

std::string encode_bytes(const unsigned char* p, std::size_t n) {
  return b64::encode(std::string_view(reinterpret_cast<const char*>(p), n));
}

}  // namespace

KeyPair KeyPair::generate() {
  ensure_sodium();
  KeyPair kp;
  SecretBytes<32> x_secret;
  randombytes_buf(x_secret.data(), x_secret.size());
  unsigned char x_public[crypto_scalarmult_BYTES];
  crypto_scalarmult_base(x_public, x_secret.data());

  SecretBytes<32> seed;
  randombytes_buf(seed.data(), seed.size());
  unsigned char ed_public[crypto_sign_PUBLICKEYBYTES];
  SecretBytes<64> ed_expanded;
  crypto_sign_seed_keypair(ed_public, ed_expanded.data(), seed.data());

  kp.secret_b64 = encode_bytes(x_secret.data(), x_secret.size());
  kp.public_b64 = encode_bytes(x_public, sizeof x_public);
  kp.ed25519_secret_b64 = encode_bytes(seed.data(), seed.size());
  kp.ed25519_public_b64 = encode_bytes(ed_public, sizeof ed_public);
  return kp;
}

std::expected<X25519Secret, CryptoError> KeyPair::secret() const {
  return decode_secret(secret_b64, "secret_b64", "secret key must be 32 bytes");
}

std::expected<SigningKey, CryptoError> KeyPair::ed25519_signing_key() const {
  ensure_sodium();
  auto seed = decode_secret(ed25519_secret_b64, "ed25519_secret_b64", "ed25519 secret must be 32 bytes");
  if (!seed) return std::unexpected(seed.error());
  SigningKey key;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(pk, key.expanded.data(), seed->data());
  return key;
}

std::expected<std::string, CryptoError> KeyPair::sign_challenge(std::string_view message) const {
  auto key = ed25519_signing_key();
  if (!key) return std::unexpected(key.error());
  unsigned char sig[crypto_sign_BYTES];
  if (crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           key->expanded.data()) != 0) {
    tivra_base::log_line("signature operation failed");
    std::abort();
  }
  return encode_bytes(sig, sizeof sig);
}

tivra_base::Json KeyPair::to_json() const {
  tivra_base::Json j = tivra_base::Json::object();
  j["secret_b64"] = secret_b64;
  j["public_b64"] = public_b64;
  j["ed25519_secret_b64"] = ed25519_secret_b64;
  j["ed25519_public_b64"] = ed25519_public_b64;
  return j;
}

std::expected<KeyPair, std::string> KeyPair::from_json(const tivra_base::Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected struct KeyPair"));
  KeyPair kp;
  for (auto [key, slot] : {std::pair{"secret_b64", &kp.secret_b64}, std::pair{"public_b64", &kp.public_b64},
                           std::pair{"ed25519_secret_b64", &kp.ed25519_secret_b64},
                           std::pair{"ed25519_public_b64", &kp.ed25519_public_b64}}) {
    auto it = value.find(key);
    if (it == value.end()) return std::unexpected(std::string("missing field `") + key + "`");
    if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
    *slot = it->get<std::string>();
  }
  return kp;
}

}  // namespace crypto
