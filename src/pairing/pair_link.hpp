#pragma once
// The pending pairing: a fresh nonce and the "tivra://pair" link that the
// phone scans. Only the latest session's nonce can complete a pairing.
#include <string>
#include <string_view>

namespace pairing {

// application/x-www-form-urlencoded: letters, digits and "*-._" as they
// are, space as "+", every other byte as %XX (upper-case hex).
std::string form_encode(std::string_view value);

struct PairSession {
  std::string desktop_pubkey_b64;  // Ed25519: the desktop's routing key at the relay
  std::string desktop_box_b64;     // X25519
  std::string relay_url;
  std::string nonce;               // standard base64 of 32 random bytes
  std::string url;                 // the pairing link

  static PairSession create(std::string ed25519_public_b64, std::string x25519_public_b64, std::string relay_url);
};

}  // namespace pairing
