#pragma once
// One websocket to the relay, plain (ws://) or TLS (wss://), opened with a
// bound on every step so a stalled server cannot hang the link.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "relay/relay_url.hpp"
#include "relay/settings.hpp"

namespace relay {

enum class ControlKind { Ping, Pong, Close };

struct ReadResult {
  boost::system::error_code ec;
  bool text = false;
  std::string data;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Reads one message; `done` runs on the link's executor. One read at a time.
  virtual void start_read(std::function<void(ReadResult)> done) = 0;
  // One text frame, bounded by the write time-out (the socket is closed when it passes).
  virtual boost::asio::awaitable<boost::system::error_code> write_text(std::string text) = 0;
  // An empty ping frame, bounded like a write.
  virtual boost::asio::awaitable<boost::system::error_code> ping() = 0;
  // Called for every control frame seen while a read is under way.
  virtual void on_control(std::function<void(ControlKind)> observer) = 0;
  // Closes the socket at once, without a closing handshake.
  virtual void close() = 0;
};

// True for the read errors that mean the relay went away in an orderly way
// (a close frame or the end of the stream).
bool is_orderly_close(const boost::system::error_code& ec);

// Resolves, connects, runs TLS (wss) and the websocket upgrade, each step
// bounded by the settings. The error text is the client's description.
boost::asio::awaitable<std::expected<std::shared_ptr<WsConnection>, std::string>> open_websocket(
    Endpoint endpoint, LinkSettings settings);

}  // namespace relay
