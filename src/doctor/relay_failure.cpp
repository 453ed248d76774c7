#include "doctor/relay_failure.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "tivra_endpoints/endpoints.hpp"

namespace doctor {

std::string relay_service_domain() {
  // The relay host without its first label: relay.tivra.dev -> tivra.dev.
  std::string_view host = tivra_endpoints::relay_default_host();
  auto dot = host.find('.');
  return std::string(dot == std::string_view::npos ? host : host.substr(dot + 1));
}

std::string RelayFailureKind::detail(std::string_view host, std::string_view error) const {
  switch (kind) {
    case Dns:
      return fmt::format(
          "relay: DNS lookup for {} failed ({}). A DNS filter, VPN, captive portal, or iCloud Private Relay may be "
          "blocking *.{}. Check your network or DNS settings.",
          host, error, relay_service_domain());
    case TcpConnect:
      return fmt::format(
          "relay: could not open a TCP connection to {}:443 ({}). A firewall may be blocking outbound HTTPS, or the "
          "relay is unreachable from this network.",
          host, error);
    case TlsInterception:
      return fmt::format(
          "relay: the TLS certificate for {} was rejected ({}). A corporate proxy or antivirus is likely re-signing "
          "HTTPS (TLS inspection). Ask IT to allow {}, or disable TLS inspection for it.",
          host, error, host);
    case ProxyAuth:
      return fmt::format(
          "relay: the network proxy requires authentication (HTTP 407) to reach {} ({}). Sign in to your proxy, or "
          "ask IT to allow {}.",
          host, error, host);
    case WsUpgradeBlocked:
      return fmt::format(
          "relay: HTTPS to {} works but the WebSocket upgrade was blocked ({}). A proxy or firewall is stripping "
          "WebSocket connections. Pairing cannot complete until {} is allowed for WebSocket traffic.",
          host, error, host);
    case AuthRejected:
      return fmt::format(
          "relay: reached {} but the relay refused the connection during authentication ({}). This is usually "
          "transient; if it persists, re-pair from your phone.",
          host, error);
    case HttpStatus:
      return fmt::format(
          "relay: {} answered HTTP {} instead of a healthy response ({}). A captive portal or proxy login page may "
          "be intercepting the request. Open a browser and sign in to the network first.",
          host, status, error);
    case Unreachable:
      break;
  }
  return fmt::format(
      "relay: could not reach {} ({}). Check your network / DNS / firewall. Tivra cannot deliver messages until the "
      "relay is reachable.",
      host, error);
}

RelayFailureKind classify_http_error(const net::TransportError& error) {
  // Same precedence as the advice reads: a name that does not resolve
  // first, then a proxy that wants a sign-in, then a rejected certificate,
  // then everything that means the connection itself failed.
  switch (static_cast<CURLcode>(error.curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {RelayFailureKind::Dns};
    default:
      break;
  }
  if (error.proxy_status == 407) return {RelayFailureKind::ProxyAuth};
  switch (static_cast<CURLcode>(error.curl_code)) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {RelayFailureKind::TlsInterception};
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:  // the handshake broke off: part of connecting
    case CURLE_SEND_ERROR:         // reset or broken while the request went out
    case CURLE_RECV_ERROR:         // reset while waiting for the answer
      return {RelayFailureKind::TcpConnect};
    default:
      return {RelayFailureKind::Unreachable};
  }
}

}  // namespace doctor
