#pragma once
// Provider API keys and the Slack app credentials, kept outside the per-pair
// store as the user's generic passwords (see platform/keychain.hpp for
// where they live on each system). A secret never appears on a command
// line.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"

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
// Trailing CR/LF are removed; an empty value reads as not found.
std::expected<std::string, KeychainError> read_generic_password_inner(std::string_view service,
                                                                      std::optional<std::string_view> account);

// Account "tivra"; every error reads as absence.
std::optional<std::string> read_optional(std::string_view service);
bool elevenlabs_present();
std::optional<std::string> elevenlabs_value();

// Tests put a store of their own in place (nullptr restores the system's).
void use_backend_for_tests(std::shared_ptr<platform::keychain::Backend> backend);

}  // namespace connectors::keychain
