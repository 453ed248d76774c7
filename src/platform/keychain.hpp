#pragma once
// Generic-password storage for a few Mac-wide secrets (provider keys, the
// Slack app's client credentials). macOS: the login keychain through the
// `security` tool, the secret fed on its standard input; Linux: one 0600
// file per service in a private folder. A secret never appears on a
// command line.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::keychain {

struct Failure {
  bool not_found = false;
  std::string detail;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the item (account "tivra") or replaces its value.
  virtual std::expected<void, Failure> write(std::string_view service, std::string_view value) = 0;
  // Removing an absent item succeeds.
  virtual std::expected<void, Failure> remove(std::string_view service) = 0;
  // The raw stored value (the caller trims line ends).
  virtual std::expected<std::string, Failure> read(std::string_view service,
                                                   std::optional<std::string_view> account) = 0;
};

// Files named after the service in `dir` (created 0700 on first write).
std::unique_ptr<Backend> file_store(std::filesystem::path dir);
// The `security` command-line tool at `tool`.
std::unique_ptr<Backend> security_tool(std::filesystem::path tool);
// This system's store.
std::unique_ptr<Backend> system_backend();

}  // namespace platform::keychain
