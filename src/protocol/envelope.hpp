#pragma once
// The envelope frame: one message addressed to a relay routing key, carrying
// a sealed (or, for pairing only, unsealed) payload.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_error.hpp"

namespace protocol {

struct Envelope {
  std::string type = "envelope";
  std::string to;
  std::string nonce_b64;
  std::string ciphertext_b64;
  bool unsealed = false;
  std::optional<std::string> from;  // filled in by the relay on delivery
  std::optional<std::string> mid;   // message id of a reliable envelope

  // A sealed envelope that needs no acknowledgement.
  static Envelope create(std::string to, std::string nonce_b64, std::string ciphertext_b64);
  // The same with a message id, which the receiver acknowledges.
  static Envelope new_reliable(std::string to, std::string nonce_b64, std::string ciphertext_b64,
                               std::string mid);
  // The unsealed pair-required nudge to `to`.
  static Envelope pair_required(std::string to);

  // Compact JSON: type, to, nonce_b64, ciphertext_b64, then unsealed (only
  // when true), from and mid (only when set).
  std::string to_json() const;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The unsealed body sent to a sender that is not the paired phone.
inline constexpr std::string_view PAIR_REQUIRED_BODY = R"({"type":"pair-required"})";

// Reads an envelope from a text frame or from the bytes of a binary frame.
std::expected<Envelope, WireError> read_envelope(std::string_view text);

}  // namespace protocol
