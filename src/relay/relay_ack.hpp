#pragma once
// The relay-ack frames: the desktop's end-to-end acknowledgement of a phone
// message, and the relay's acknowledgements of the desktop's messages.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace relay {

struct RelayAck {
  std::string mid;
  std::string hop;
  friend bool operator==(const RelayAck&, const RelayAck&) = default;
};

// A JSON object with `type` "relay-ack", a non-empty string `mid` and a
// string `hop`; anything else is not a relay-ack.
std::optional<RelayAck> parse_relay_ack(std::string_view text);

// {"type":"relay-ack","to":…,"mid":…,"hop":"peer"}
std::string peer_ack_frame(std::string_view to, std::string_view mid);

}  // namespace relay
