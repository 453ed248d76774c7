#pragma once
// The pair's GitHub token (an OAuth token or a personal access token),
// sealed in the pair store under the GitHub sealing key, and the one-time
// state of the GitHub managed install. Every store and clear also brings
// the memory bridge's plain copy in line (connectors/bridge_copies.hpp).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/sealing.hpp"
#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"

namespace gh_auth {

struct GhAuthError {
  enum class Kind { Crypto, Encoding, Store };
  Kind kind = Kind::Crypto;
  std::string text;
  pair_store::PairStoreError store{pair_store::PairStoreError::Kind::Sqlite, {}};
  std::string message() const;
  static GhAuthError from(const connectors::sealing::SealError& e);
  static GhAuthError from(const pair_store::PairStoreError& e);
};

enum class TokenSource { OAuth, Pat };

struct StoredToken {
  std::string token;
  TokenSource source = TokenSource::OAuth;
};

inline constexpr std::string_view kOAuthRow = "github_oauth";
inline constexpr std::string_view kPatRow = "github_pat";
inline constexpr std::string_view kStateSetting = "github_oauth_state";

connectors::sealing::Labels labels();
std::expected<std::string, GhAuthError> seal_token(const crypto::KeyPair& identity, std::string_view token);
std::expected<std::string, GhAuthError> open_token(const crypto::KeyPair& identity, std::string_view blob);

std::expected<void, GhAuthError> store_oauth(pair_store::Database& db, const crypto::KeyPair& identity,
                                             std::string_view phone_key, std::string_view desktop_key,
                                             std::string_view token);
std::expected<void, GhAuthError> store_pat(pair_store::Database& db, const crypto::KeyPair& identity,
                                           std::string_view phone_key, std::string_view desktop_key,
                                           std::string_view token);
// The OAuth row first, else the personal access token.
std::expected<std::optional<StoredToken>, GhAuthError> load_token(pair_store::Database& db,
                                                                  const crypto::KeyPair& identity,
                                                                  std::string_view phone_key,
                                                                  std::string_view desktop_key);
// Both tokens and the install state go.
std::expected<void, GhAuthError> clear(pair_store::Database& db, const crypto::KeyPair& identity,
                                       std::string_view phone_key, std::string_view desktop_key);
std::expected<std::string, GhAuthError> mint_oauth_state(pair_store::Database& db, std::string_view phone_key,
                                                         std::string_view desktop_key);
// True once for a matching state at most 600 s old.
std::expected<bool, GhAuthError> consume_oauth_state(pair_store::Database& db, std::string_view phone_key,
                                                     std::string_view desktop_key, std::string_view state);

}  // namespace gh_auth
