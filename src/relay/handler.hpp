#pragma once
// What the link hands over: every envelope and every relay acknowledgement.
// The link awaits each call before it serves anything else, so long work
// belongs in tasks of the handler's own.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/envelope.hpp"

namespace relay {

class RelayHandler {
 public:
  virtual ~RelayHandler() = default;
  virtual boost::asio::awaitable<void> on_envelope(protocol::Envelope envelope) = 0;
  // `mid` and `hop` stay valid until the returned awaitable completes.
  virtual boost::asio::awaitable<void> on_relay_ack(std::string_view mid, std::string_view hop) = 0;
};

}  // namespace relay
