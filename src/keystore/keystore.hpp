#pragma once
// The two files that make a pairing survive restarts: the desktop identity
// ("tivra-desktop-keypair") and the paired phone ("tivra-desktop-peer").
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/keypair.hpp"
#include "keystore/error.hpp"

namespace keystore {

inline constexpr std::string_view KEYPAIR_RECORD = "tivra-desktop-keypair";
inline constexpr std::string_view PEER_RECORD = "tivra-desktop-peer";
// Empty marker in HOME left when an unreadable identity was replaced.
inline constexpr std::string_view IDENTITY_RESET_MARKER = ".tivra_identity_reset";

struct PeerRecord {
  std::optional<std::string> peer_pubkey_b64;          // phone's X25519 key; present = paired
  std::optional<std::string> peer_routing_pubkey_b64;  // phone's routing key at the relay

  bool paired() const { return peer_pubkey_b64.has_value(); }
  bool operator==(const PeerRecord&) const = default;
};

// The older identity schema: the X25519 pair only.
struct LegacyKeyPair {
  std::string secret_b64;
  std::string public_b64;
};

// Loads the identity, creating it on first run and upgrading a legacy
// file. An identity that parses in neither schema is copied aside to
// "tivra-desktop-keypair.json.corrupt-<unix time>", reported, marked in
// HOME and replaced by a fresh one.
std::expected<crypto::KeyPair, KeystoreError> load_or_create_keypair();

// Both fields absent when no phone record is stored; a malformed file is an error.
std::expected<PeerRecord, KeystoreError> load_peer();
std::expected<void, KeystoreError> save_peer(const PeerRecord& peer);

// {"peer_pubkey_b64":…,"peer_routing_pubkey_b64":…} with null for absent fields.
std::string peer_to_json_text(const PeerRecord& peer);
std::expected<PeerRecord, KeystoreError> peer_from_json_text(std::string_view text);

}  // namespace keystore
