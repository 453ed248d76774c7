#pragma once
// The Google credential building blocks that the Docs export needs, kept
// to the least it uses: sealed per-pair secrets, the connected-account
// list, the access-token expiry setting, the refresh locks, and reading a
// token-endpoint reply. The connector module proper replaces this file
// (same names) when it lands; nothing else depends on its insides.
//
// Tokens, refresh tokens and client secrets never appear in an error text.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"

namespace connectors {

namespace secrets {

struct SecretError {
  enum class Kind { Crypto, Encoding, Store };
  Kind kind = Kind::Crypto;
  std::string detail;
  // "crypto: …", "encoding: …", "store: …"
  std::string message() const;
};

// The pair's sealed auth row `name`, opened; none when there is no row.
std::expected<std::optional<std::string>, SecretError> load(pair_store::Database& db, const crypto::KeyPair& identity,
                                                            std::string_view phone_key, std::string_view desktop_key,
                                                            std::string_view name);
// Seals `value` and writes it as the pair's auth row `name` of kind `kind`.
std::expected<void, SecretError> store(pair_store::Database& db, const crypto::KeyPair& identity,
                                       std::string_view phone_key, std::string_view desktop_key, std::string_view name,
                                       std::string_view kind, std::string_view value);

}  // namespace secrets

namespace google {

struct GoogleTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};

struct GoogleError {
  enum class Kind { Exchange, Decode, NoAccessToken };
  Kind kind = Kind::Exchange;
  std::string detail;
  // "token exchange failed: …", "decode: …", "no access_token in token response"
  std::string message() const;
};

// The pair setting "google_accounts" (a JSON list of texts); empty when
// absent or unreadable.
std::vector<std::string> read_accounts(pair_store::Database& db, std::string_view pair_id);

std::expected<GoogleTokens, GoogleError> parse_token_response(std::string_view body);

// Every non-empty `secret` becomes "<redacted>", then every non-empty
// `code` "<redacted-code>".
std::string scrub(std::string text, std::string_view secret, std::string_view code);

// The system's registered OAuth client id, and the token endpoint.
std::string client_id();
std::string token_endpoint();

}  // namespace google

struct FlowRefreshError {
  enum class Kind { NoRefreshToken, Config, Refresh, Store };
  Kind kind = Kind::Store;
  std::string detail;
  std::string message() const;
};

inline constexpr std::string_view kGoogleAccessPrefix = "google_oauth_access::";
inline constexpr std::string_view kGoogleRefreshPrefix = "google_oauth_refresh::";
inline constexpr std::string_view kGoogleExpiryPrefix = "google_access_expiry::";

// The account's stored access token; none when no row is stored.
std::expected<std::optional<std::string>, FlowRefreshError> load_google_access(pair_store::Database& db,
                                                                               const crypto::KeyPair& identity,
                                                                               std::string_view phone_key,
                                                                               std::string_view desktop_key,
                                                                               std::string_view account);

// True when the expiry setting is missing, unreadable, or at most 300 s ahead.
bool google_token_due(pair_store::Database& db, std::string_view pair_id, std::string_view account);

// Stores now + `expires_in` (3600 when none) as the expiry; failures ignored.
void set_google_access_expiry(pair_store::Database& db, std::string_view pair_id, std::string_view account,
                              std::optional<std::int64_t> expires_in);

// Writes the account's token for the memory bridge; never fails the caller.
void export_google_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                   std::string_view phone_key, std::string_view desktop_key, std::string_view account,
                                   std::string_view access_token);

// One lock per key for the life of the process; holders of the same key
// run one at a time.
std::shared_ptr<std::mutex> refresh_lock_for(const std::string& key);

}  // namespace connectors
