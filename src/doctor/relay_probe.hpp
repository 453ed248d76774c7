#pragma once
// The doctor's two test connections to the relay service: an HTTPS GET of
// its health address, then (when that passes) a WebSocket upgrade of the
// matching /ws address. Each is bounded by 5 s; both block the calling
// thread (run them on the blocking pool or a command worker, never on the
// relay's io_context threads).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "doctor/relay_failure.hpp"

namespace doctor {

struct RelayDiagnosis {
  bool ok = false;
  std::string detail;
};

// TIVRA_RELAY_HEALTH_URL when set and not blank, else the relay's HTTPS
// origin with "/health".
std::string relay_health_url();

// http -> ws, https -> wss, same host, the port only when it is not the
// scheme's default, path "/ws". Nothing for another scheme, no host or a
// text that is not a URL.
std::optional<std::string> ws_url_from_health(std::string_view health_url);

// Opens and at once closes a WebSocket to `ws_url` (TCP, TLS for wss, the
// upgrade), the whole bounded by `limit`. Nothing on success.
std::optional<RelayFailureKind> probe_ws(const std::string& ws_url,
                                         std::chrono::milliseconds limit = std::chrono::seconds(5));

// The HTTPS probe of `health_url`, then the WebSocket probe.
RelayDiagnosis diagnose_relay(const std::string& health_url);

}  // namespace doctor
