#pragma once
// Why the relay could not be reached, as one of eight diagnoses a person
// can act on, and the advice text of each.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace doctor {

struct RelayFailureKind {
  enum Kind {
    Dns,
    TcpConnect,
    TlsInterception,
    ProxyAuth,
    WsUpgradeBlocked,
    AuthRejected,
    HttpStatus,
    Unreachable,
  };
  Kind kind = Unreachable;
  std::uint16_t status = 0;  // the HTTP status, for HttpStatus only

  static RelayFailureKind http_status(std::uint16_t code) { return {HttpStatus, code}; }
  friend bool operator==(const RelayFailureKind&, const RelayFailureKind&) = default;

  // The advice text for the relay host `host` (no port), with `error` as
  // the short context in parentheses.
  std::string detail(std::string_view host, std::string_view error) const;
};

// Classifies a failed HTTPS request by libcurl's code and the proxy's
// answer, never by the wording of the error. Never gives WsUpgradeBlocked,
// AuthRejected or HttpStatus.
RelayFailureKind classify_http_error(const net::TransportError& error);

// The relay service's domain named in the DNS advice ("tivra.dev").
std::string relay_service_domain();

}  // namespace doctor
