#pragma once
// Provider API keys and the Slack app credentials, kept outside the per-pair
// store as the user's generic passwords. macOS: the login keychain through
// /usr/bin/security; Linux: one 0600 file per service in a private
// "keychain" folder of the application support folder. A secret never
// appears on a command line.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace connectors::keychain {

struct KeychainError {
  enum class Kind { NotFound, Failed };
  Kind kind = Kind::Failed;
  std::string service;
  std::string detail;
  // "keychain item '<service>' not found" /
  // "keychain read failed for '<service>': <detail>"
  std::string message() const;
};

inline constexpr std::string_view kAccount = "tivra";

std::expected<void, KeychainError> write_generic_password(std::string_view service, std::string_view value);
std::expected<void, KeychainError> delete_generic_password(std::string_view service);
// Without an account, an item of that service under any account matches.
std::expected<std::string, KeychainError> read_generic_password_inner(std::string_view service,
                                                                      std::optional<std::string_view> account);

}  // namespace connectors::keychain
