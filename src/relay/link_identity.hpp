#pragma once
// Who the link registers as: the routing key (the Ed25519 public key text)
// and how to sign the relay's challenge with its secret half.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace relay {

struct LinkIdentity {
  std::string routing_key_b64;
  // The standard base64 of the signature over the challenge's UTF-8 bytes,
  // or the display text of the signing error.
  std::function<std::expected<std::string, std::string>(std::string_view challenge)> sign;
};

}  // namespace relay
