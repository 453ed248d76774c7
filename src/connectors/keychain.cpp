#include "connectors/keychain.hpp"

#include <cerrno>
#include <system_error>

#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"

namespace connectors::keychain {
namespace {

std::filesystem::path store_dir() { return tivra_base::paths::app_support_dir() / "keychain"; }

bool plain_service_name(std::string_view service) {
  if (service.empty() || service.size() > 128) return false;
  for (char c : service)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.'))
      return false;
  return service != "." && service != "..";
}

KeychainError failed(std::string_view service, std::string detail) {
  return {KeychainError::Kind::Failed, std::string(service), std::move(detail)};
}

}  // namespace

std::string KeychainError::message() const {
  if (kind == Kind::NotFound) return "keychain item '" + service + "' not found";
  return "keychain read failed for '" + service + "': " + detail;
}

std::expected<void, KeychainError> write_generic_password(std::string_view service, std::string_view value) {
  if (!plain_service_name(service)) return std::unexpected(failed(service, "invalid service name"));
  const auto dir = store_dir();
  if (auto made = tivra_base::ensure_private_dir(dir); !made) return std::unexpected(failed(service, made.error().message()));
  if (auto w = tivra_base::atomic_write_file(dir / std::string(service), value, 0600); !w)
    return std::unexpected(failed(service, w.error().message()));
  return {};
}

std::expected<void, KeychainError> delete_generic_password(std::string_view service) {
  if (!plain_service_name(service)) return std::unexpected(failed(service, "invalid service name"));
  std::error_code ec;
  std::filesystem::remove(store_dir() / std::string(service), ec);
  if (ec) return std::unexpected(failed(service, ec.message()));
  return {};
}

std::expected<std::string, KeychainError> read_generic_password_inner(std::string_view service,
                                                                      std::optional<std::string_view>) {
  if (!plain_service_name(service)) return std::unexpected(failed(service, "invalid service name"));
  const auto path = store_dir() / std::string(service);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(KeychainError{KeychainError::Kind::NotFound, std::string(service), {}});
  auto read = tivra_base::read_file(path);
  if (!read) return std::unexpected(failed(service, read.error().message()));
  return std::move(*read);
}

}  // namespace connectors::keychain
