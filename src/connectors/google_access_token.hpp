#pragma once
// A valid Google access token for a paired phone's connected account,
// refreshed against Google's token endpoint when it is about to expire.
// Refreshes of one pair and account run one at a time: the others wait,
// then find the fresh token stored and use it without refreshing again.
// Blocking (SQLite, HTTP): call from the blocking pool.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/google_token_basics.hpp"

namespace connectors {

// The token of the first connected account; none when no account is
// connected or it has no stored access token.
std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token_primary(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key);

// The stored token when it is not due, else a freshly refreshed one.
std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key, std::string_view account);

namespace google {

// One refresh-token grant. A rejected grant's body reaches the error text
// only with the client secret and the refresh token redacted.
std::expected<GoogleTokens, GoogleError> refresh_access_token_against(std::string_view token_endpoint,
                                                                      std::string_view client_id,
                                                                      const std::optional<std::string>& client_secret,
                                                                      std::string_view refresh_token);

}  // namespace google
}  // namespace connectors
