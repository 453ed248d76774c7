#pragma once
// The registration frames: the desktop's hello (written only) and the
// relay's hello-ack (read only).
#include <expected>
#include <string>
#include <string_view>

#include "protocol/wire_error.hpp"

namespace protocol {

struct Hello {
  std::string pubkey_b64;            // Ed25519 public key, also the routing key
  std::string signed_challenge_b64;  // Ed25519 signature over the challenge bytes
  std::string challenge;             // exactly as the relay gave it

  // {"type":"hello","pubkey_b64":…,"signed_challenge_b64":…,"challenge":…}
  std::string to_json() const;
};

struct HelloAck {
  std::string type;
  bool ok = false;
  std::string pubkey_b64;
  friend bool operator==(const HelloAck&, const HelloAck&) = default;
};

// All three fields are required.
std::expected<HelloAck, WireError> read_hello_ack(std::string_view text);

}  // namespace protocol
