#include "relay/tls.hpp"

namespace relay {

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_context(
    const LinkSettings& settings) {
  namespace ssl = boost::asio::ssl;
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx->set_default_verify_paths();
    if (!settings.extra_ca_file.empty()) ctx->load_verify_file(settings.extra_ca_file);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace relay
