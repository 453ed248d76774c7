#include "connectors/sealing.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "crypto/base64.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/sodium.hpp"

namespace connectors::sealing {
namespace {

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::expected<crypto::SecretBytes<32>, SealError> derive_key(const crypto::KeyPair& identity, Labels labels) {
  crypto::ensure_sodium();
  auto seed = crypto::b64::decode(identity.ed25519_secret_b64);
  if (!seed) return std::unexpected(SealError{SealError::Kind::Encoding, "ed25519_secret_b64: " + seed.error()});
  if (seed->size() != 32) {
    const std::size_t got = seed->size();
    crypto::wipe_string(*seed);
    return std::unexpected(SealError{SealError::Kind::Crypto, fmt::format("ed25519 seed must be {} bytes, got {}", 32, got)});
  }
  auto prk = crypto::hkdf::extract(labels.salt, *seed);
  crypto::wipe_string(*seed);
  auto okm = crypto::hkdf::expand(prk, labels.info, 32);
  if (!okm) return std::unexpected(SealError{SealError::Kind::Crypto, "HKDF expand(32) cannot fail for SHA-256"});
  crypto::SecretBytes<32> key(*okm);
  crypto::wipe_string(*okm);
  return key;
}

std::expected<std::string, SealError> seal(const crypto::KeyPair& identity, Labels labels, std::string_view plaintext) {
  auto key = derive_key(identity, labels);
  if (!key) return std::unexpected(key.error());
  std::string blob(kNonceLen + plaintext.size() + kTagLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, kNonceLen);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out + kNonceLen, &written, u8(plaintext), plaintext.size(), nullptr, 0,
                                                nullptr, out, key->data()) != 0)
    return std::unexpected(SealError{SealError::Kind::Crypto, "encrypt"});
  blob.resize(kNonceLen + written);
  return blob;
}

std::expected<std::string, SealError> open(const crypto::KeyPair& identity, Labels labels, std::string_view blob) {
  if (blob.size() < kMinBlob)
    return std::unexpected(SealError{SealError::Kind::Crypto, fmt::format("sealed too short (got {} bytes, need at least {})",
                                                                          blob.size(), kMinBlob)});
  auto key = derive_key(identity, labels);
  if (!key) return std::unexpected(key.error());
  std::string plain(blob.size() - kMinBlob, '\0');
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
                                                u8(blob) + kNonceLen, blob.size() - kNonceLen, nullptr, 0, u8(blob),
                                                key->data()) != 0)
    return std::unexpected(SealError{SealError::Kind::Crypto, "decrypt (bad key or tampered ciphertext)"});
  plain.resize(len);
  return plain;
}

}  // namespace connectors::sealing
