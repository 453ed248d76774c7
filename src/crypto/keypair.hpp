#pragma once
// The desktop identity: an X25519 pair that seals and opens messages and
// an Ed25519 pair that identifies the desktop to the relay. Each field is
// the standard base64 text of 32 bytes.
#include <expected>
#include <string>
#include <string_view>

#include "crypto/error.hpp"
#include "crypto/secret_bytes.hpp"
#include "tivra_base/json.hpp"

namespace crypto {

using X25519Secret = SecretBytes<32>;

// Ed25519 signing key: the 32-byte seed expanded to libsodium's 64-byte
// secret key (seed followed by public key). Wiped when dropped.
struct SigningKey {
  SecretBytes<64> expanded;
};

struct KeyPair {
  std::string secret_b64;
  std::string public_b64;
  std::string ed25519_secret_b64;
  std::string ed25519_public_b64;

  static KeyPair generate();

  std::expected<X25519Secret, CryptoError> secret() const;
  std::expected<SigningKey, CryptoError> ed25519_signing_key() const;
  // Standard base64 of the 64-byte pure Ed25519 signature over `message`.
  std::expected<std::string, CryptoError> sign_challenge(std::string_view message) const;

  // {"secret_b64":…,"public_b64":…,"ed25519_secret_b64":…,"ed25519_public_b64":…}
  tivra_base::Json to_json() const;
  // All four keys must be strings; other keys are ignored. The error text
  // names the missing or mistyped key.
  static std::expected<KeyPair, std::string> from_json(const tivra_base::Json& value);

  bool operator==(const KeyPair&) const = default;
};

}  // namespace crypto
