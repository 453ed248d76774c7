#include "rpc_engine/ai/provider_key.hpp"

#include "connectors/keychain.hpp"

namespace rpc_engine::ai {

KeyReader keychain_reader() {
  return [](std::string_view service) -> std::optional<std::string> {
    auto found = connectors::keychain::read_generic_password_inner(service, connectors::keychain::kAccount);
    if (!found || found->empty()) return std::nullopt;
    return std::move(*found);
  };
}

std::string scrub_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
    text.replace(at, secret.size(), "<redacted>");
  return text;
}

}  // namespace rpc_engine::ai
