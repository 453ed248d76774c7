#pragma once
// TLS for the relay link: the system's trust roots (plus an optional extra
// file), peer verification on, the host name checked and sent as SNI.
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/ssl.hpp>

#include "relay/settings.hpp"

namespace relay {

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_context(
    const LinkSettings& settings);

// Sets SNI and host-name verification on one TLS stream before its handshake.
// Returns an error text when the name cannot be set.
template <class SslStream>
std::expected<void, std::string> prepare_tls_stream(SslStream& stream, const std::string& host) {
  if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
    return std::unexpected(std::string("cannot set TLS server name"));
  }
  stream.set_verify_mode(boost::asio::ssl::verify_peer);
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return {};
}

}  // namespace relay
