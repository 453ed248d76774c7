#pragma once
// The seal on every message between the desktop and its paired phone:
// X25519 agreement, HKDF-SHA256 with the relay salt and label, then
// ChaCha20-Poly1305 (12-byte random nonce, empty associated data).
// Pure functions; the envelope key is derived afresh per call and wiped.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/error.hpp"
#include "crypto/keypair.hpp"
#include "crypto/secret_bytes.hpp"

namespace crypto {

// The same two texts at both ends of the link.
inline constexpr std::string_view RELAY_SALT = "tivra-relay-v1";
inline constexpr std::string_view RELAY_INFO = "tivra-relay-envelope-v1";

inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t TAG_BYTES = 16;

using PublicKey = std::array<std::uint8_t, 32>;
using EnvelopeKey = SecretBytes<32>;

struct Sealed {
  std::string nonce_b64;       // 16 characters
  std::string ciphertext_b64;  // encrypted bytes followed by the tag
};

// A 32-byte X25519 public key from standard base64.
std::expected<PublicKey, CryptoError> decode_public(std::string_view b64);

// X25519(our, peer) through HKDF-SHA256 to 32 bytes. nullopt when the peer
// key is of low order (the shared secret would be all zeros and the key
// predictable); such a key never belongs to a real peer.
std::optional<EnvelopeKey> derive_key(const X25519Secret& our_secret, const PublicKey& peer_public);

std::expected<Sealed, CryptoError> box_seal(const X25519Secret& our_secret, const PublicKey& peer_public,
                                            std::string_view plaintext);

// Checks in order: nonce text and length, ciphertext text and length, then
// the key and the tag.
std::expected<std::string, CryptoError> box_open(const X25519Secret& our_secret, const PublicKey& peer_public,
                                                 std::string_view nonce_b64, std::string_view ciphertext_b64);

}  // namespace crypto
