#pragma once
// The Google connector: accounts of a pair, the authorization address, the
// code exchange, sealed tokens per account, and a fresh access token on
// demand (one refresh at a time per pair and account).
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/flow_error.hpp"
#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"

namespace connectors::google {

struct GoogleTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};

struct GoogleError {
  enum class Kind { Http, Decode, NoAccessToken };
  Kind kind = Kind::Http;
  std::string text;
  std::string message() const;
};

// The registered installed-app client: TIVRA_GOOGLE_CLIENT_ID when set and
// not blank. None when this computer was given no client: the sign-in then
// ends as a configuration failure.
std::optional<std::string> client_id();
inline constexpr std::string_view kClientIdUnset = "TIVRA_GOOGLE_CLIENT_ID is unset";
// The client id's dot-separated labels reversed.
std::string callback_scheme(std::string_view client_id);
std::string redirect_uri(std::string_view client_id);
std::vector<std::string> scopes();
std::string token_endpoint();  // the token base + "/token"

std::string access_row(std::string_view account);   // "google_oauth_access::<account>"
std::string refresh_row(std::string_view account);  // "google_oauth_refresh::<account>"
std::string expiry_key(std::string_view account);   // "google_access_expiry::<account>"

std::vector<std::string> read_accounts(pair_store::Database& db, std::string_view pair_id);

std::string build_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                const std::vector<std::string>& scopes, std::string_view state,
                                std::string_view challenge);
std::expected<GoogleTokens, GoogleError> exchange_code_against(const std::string& token_url, std::string_view client_id,
                                                               std::optional<std::string_view> client_secret,
                                                               std::string_view redirect_uri, std::string_view code,
                                                               std::string_view verifier);
std::expected<GoogleTokens, GoogleError> exchange_code(std::string_view client_id,
                                                       std::optional<std::string_view> client_secret,
                                                       std::string_view redirect_uri, std::string_view code,
                                                       std::string_view verifier);
std::expected<GoogleTokens, GoogleError> parse_token_response(std::string_view body);
std::string scrub(std::string text, std::optional<std::string_view> secret, std::optional<std::string_view> code);
// The account's e-mail from the user-info endpoint; nothing on any failure.
std::optional<std::string> fetch_email(std::string_view access_token);
std::expected<GoogleTokens, GoogleError> refresh_access_token_against(const std::string& token_url,
                                                                      std::string_view client_id,
                                                                      std::optional<std::string_view> client_secret,
                                                                      std::string_view refresh_token);

}  // namespace connectors::google

namespace connectors::flows {

std::expected<void, FlowError> write_google_accounts(pair_store::Database& db, std::string_view pair_id,
                                                     const std::vector<std::string>& accounts);
// Stores the account's tokens (an earlier sign-in of the same account is
// replaced) and brings the memory bridge's copy in line.
std::expected<void, FlowError> persist_google_tokens(pair_store::Database& db, const crypto::KeyPair& identity,
                                                     std::string_view phone_key, std::string_view desktop_key,
                                                     std::string_view account, const google::GoogleTokens& tokens);
// Removes one account (none: every account); with the last account the
// pending sign-in state goes too. A named account that is not connected
// fails with FlowError::Kind::NotConnected and changes nothing. The memory bridge's copy is rewritten
// for an account that remains, or removed.
std::expected<void, FlowError> disconnect_google(pair_store::Database& db, const crypto::KeyPair& identity,
                                                 std::string_view phone_key, std::string_view desktop_key,
                                                 std::optional<std::string> account);

}  // namespace connectors::flows

namespace connectors {

struct FlowRefreshError {
  enum class Kind { NoRefreshToken, Refresh, Store };
  Kind kind = Kind::Store;
  std::string text;
  std::string message() const;
};

bool google_token_due(pair_store::Database& db, std::string_view pair_id, std::string_view account);
std::shared_ptr<std::mutex> refresh_lock_for(const std::string& key);
std::expected<std::optional<std::string>, FlowRefreshError> load_google_access(pair_store::Database& db,
                                                                               const crypto::KeyPair& identity,
                                                                               std::string_view phone_key,
                                                                               std::string_view desktop_key,
                                                                               std::string_view account);
void set_google_access_expiry(pair_store::Database& db, std::string_view pair_id, std::string_view account,
                              std::optional<std::uint64_t> expires_in);
// A usable access token of the named account (none: the primary one),
// refreshed when 300 s or less of its life remain; nothing when no account
// or token is stored. Blocking.
std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key, std::optional<std::string> account);
std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token_primary(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key);

// For the rest of the program: a fresh access token of the paired phone
// (its routing key) for the account (none: primary), with the process's
// identity and pair store; an error text when there is none or it failed.
// Blocking.
std::expected<std::string, std::string> fresh_google_access_token(std::string_view phone_key,
                                                                  std::optional<std::string> account);
// The same by pair id (no copy for the memory bridge is written).
std::expected<std::string, std::string> fresh_google_access_token_for_pair(std::string_view pair_id,
                                                                           std::optional<std::string> account);

}  // namespace connectors
