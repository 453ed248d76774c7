#include "crypto/sealing.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "crypto/base64.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/sodium.hpp"

namespace crypto {
namespace {

const unsigned char* ubytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::expected<PublicKey, CryptoError> decode_public(std::string_view b64) {
  auto raw = b64::decode(b64);
  if (!raw) return std::unexpected(CryptoError::decode("public_b64: " + raw.error()));
  if (raw->size() != 32) return std::unexpected(CryptoError::decode("public key must be 32 bytes"));
  PublicKey pk;
  for (std::size_t i = 0; i < pk.size(); ++i) pk[i] = static_cast<std::uint8_t>((*raw)[i]);
  return pk;
}

std::optional<EnvelopeKey> derive_key(const X25519Secret& our_secret, const PublicKey& peer_public) {
  ensure_sodium();
  SecretBytes<32> shared;
  if (crypto_scalarmult(shared.data(), our_secret.data(), peer_public.data()) != 0) return std::nullopt;
  const hkdf::Prk prk = hkdf::extract(RELAY_SALT, shared.view());
  auto okm = hkdf::expand(prk, RELAY_INFO, 32);
  EnvelopeKey key(*okm);  // 32 bytes of SHA-256 output cannot fail
  wipe_string(*okm);
  return key;
}

std::expected<Sealed, CryptoError> box_seal(const X25519Secret& our_secret, const PublicKey& peer_public,
                                            std::string_view plaintext) {
  auto key = derive_key(our_secret, peer_public);
  if (!key) return std::unexpected(CryptoError::seal());
  unsigned char nonce[NONCE_BYTES];
  randombytes_buf(nonce, sizeof nonce);
  std::string ct(plaintext.size() + TAG_BYTES, '\0');
  unsigned long long ct_len = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(ct.data()), &ct_len,
                                                ubytes(plaintext), plaintext.size(), nullptr, 0, nullptr, nonce,
                                                key->data()) != 0)
    return std::unexpected(CryptoError::seal());
  ct.resize(ct_len);
  return Sealed{b64::encode(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce)), b64::encode(ct)};
}

std::expected<std::string, CryptoError> box_open(const X25519Secret& our_secret, const PublicKey& peer_public,
                                                 std::string_view nonce_b64, std::string_view ciphertext_b64) {
  auto nonce = b64::decode(nonce_b64);
  if (!nonce) return std::unexpected(CryptoError::decode("nonce_b64: " + nonce.error()));
  if (nonce->size() != NONCE_BYTES)
    return std::unexpected(CryptoError::decode(fmt::format("nonce must be {} bytes, got {}", NONCE_BYTES, nonce->size())));
  auto ct = b64::decode(ciphertext_b64);
  if (!ct) return std::unexpected(CryptoError::decode("ciphertext_b64: " + ct.error()));
  if (ct->size() < TAG_BYTES)
    return std::unexpected(CryptoError::decode(
        fmt::format("ciphertext too short to contain a {}-byte tag (got {} bytes)", TAG_BYTES, ct->size())));
  auto key = derive_key(our_secret, peer_public);
  if (!key) return std::unexpected(CryptoError::open());
  std::string plain(ct->size() - TAG_BYTES, '\0');
  unsigned long long plain_len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
                                                ubytes(*ct), ct->size(), nullptr, 0, ubytes(*nonce),
                                                key->data()) != 0) {
    wipe_string(plain);
    return std::unexpected(CryptoError::open());
  }
  plain.resize(plain_len);
  return plain;
}

}  // namespace crypto
