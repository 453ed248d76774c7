#pragma once
// Every timing and limit of the relay link in one record. The defaults are
// the product's values; tests shorten them so outages play out in seconds.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

struct LinkSettings {
  using ms = std::chrono::milliseconds;

  // GET /challenge, whole request from connect to body.
  ms challenge_timeout{10'000};
  // Name resolution plus TCP connect of the websocket.
  ms connect_timeout{10'000};
  // TLS handshake plus websocket upgrade, each.
  ms handshake_timeout{10'000};
  // Wait for the relay's hello-ack after the hello.
  ms hello_ack_timeout{10'000};
  // One frame write; a peer that stops reading cannot stall the link.
  ms write_timeout{15'000};

  ms watchdog_period{5'000};
  ms ping_period{25'000};
  ms alive_period{30'000};
  // A live socket with no frame for longer than this is torn down.
  std::uint64_t half_open_limit_ms = 75'000;
  // A phone silent for longer than this is reported stale.
  std::uint64_t peer_stale_limit_ms = 90'000;

  // Upper bound of the random back-off for the 1st, 2nd, 3rd, 4th and the
  // 5th-and-later retries in a row.
  std::array<std::uint64_t, 5> backoff_caps_ms{2'000, 4'000, 8'000, 16'000, 30'000};

  // Largest websocket message accepted from the relay.
  std::size_t max_message_bytes = 16u << 20;
  // Largest challenge reply body.
  std::size_t max_challenge_body = 64u << 10;

  // PEM file of extra trusted roots for wss:// and https:// (empty: the
  // system's roots only). Lets tests run a relay with their own certificate.
  std::string extra_ca_file;
};

}  // namespace relay
