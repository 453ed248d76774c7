#pragma once
// ChaCha20-Poly1305 sealing under a key derived (HKDF-SHA256) from the
// desktop identity's Ed25519 seed. Blob = 12-byte nonce, ciphertext,
// 16-byte tag; no associated data. The two credential stores each use
// their own fixed labels, so a blob of one never opens under the other.
#include <expected>
#include <string>
#include <string_view>

#include "crypto/keypair.hpp"
#include "crypto/secret_bytes.hpp"

namespace connectors::sealing {

inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kMinBlob = kNonceLen + kTagLen;

struct Labels {
  std::string_view salt;
  std::string_view info;
};

struct SealError {
  enum class Kind { Crypto, Encoding };
  Kind kind = Kind::Crypto;
  std::string text;
};

std::expected<crypto::SecretBytes<32>, SealError> derive_key(const crypto::KeyPair& identity, Labels labels);
std::expected<std::string, SealError> seal(const crypto::KeyPair& identity, Labels labels, std::string_view plaintext);
std::expected<std::string, SealError> open(const crypto::KeyPair& identity, Labels labels, std::string_view blob);

}  // namespace connectors::sealing
