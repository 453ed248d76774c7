#include "connectors/keychain.hpp"

#include <mutex>

#include "tivra_base/utf8.hpp"

namespace connectors::keychain {
namespace {

std::mutex g_backend_mutex;
std::shared_ptr<platform::keychain::Backend> g_backend;  // a test's store; none: the system's

// The system's store is made per call: it only names a tool or a folder
// under HOME, which may change between calls.
std::shared_ptr<platform::keychain::Backend> backend() {
  {
    std::lock_guard lock(g_backend_mutex);
    if (g_backend) return g_backend;
  }
  return platform::keychain::system_backend();
}

KeychainError error_for(std::string_view service, const platform::keychain::Failure& f) {
  return {f.not_found ? KeychainError::Kind::NotFound : KeychainError::Kind::Failed, std::string(service), f.detail};
}

}  // namespace

std::string KeychainError::message() const {
  if (kind == Kind::NotFound) return "keychain item '" + service + "' not found";
  return "keychain read failed for '" + service + "': " + detail;
}

std::expected<void, KeychainError> write_generic_password(std::string_view service, std::string_view value) {
  auto r = backend()->write(service, value);
  if (!r) return std::unexpected(error_for(service, r.error()));
  return {};
}

std::expected<void, KeychainError> delete_generic_password(std::string_view service) {
  auto r = backend()->remove(service);
  if (!r) return std::unexpected(error_for(service, r.error()));
  return {};
}

std::expected<std::string, KeychainError> read_generic_password_inner(std::string_view service,
                                                                      std::optional<std::string_view> account) {
  auto r = backend()->read(service, account);
  if (!r) return std::unexpected(error_for(service, r.error()));
  if (!tivra_base::utf8::is_valid(*r))
    return std::unexpected(KeychainError{KeychainError::Kind::Failed, std::string(service),
                                         "non-utf8 value: invalid utf-8 sequence"});
  std::string value = std::move(*r);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  if (value.empty()) return std::unexpected(KeychainError{KeychainError::Kind::NotFound, std::string(service), {}});
  return value;
}

std::optional<std::string> read_optional(std::string_view service) {
  auto r = read_generic_password_inner(service, kAccount);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool elevenlabs_present() { return read_optional("ELEVENLABS_API_KEY").has_value(); }
std::optional<std::string> elevenlabs_value() { return read_optional("ELEVENLABS_API_KEY"); }

void use_backend_for_tests(std::shared_ptr<platform::keychain::Backend> b) {
  std::lock_guard lock(g_backend_mutex);
  g_backend = std::move(b);
}

}  // namespace connectors::keychain
