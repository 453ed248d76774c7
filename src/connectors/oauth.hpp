#pragma once
// The one-time OAuth state of a sign-in, kept per pair and provider with
// its PKCE verifier ("<seconds>:<state>:<verifier>" in the setting
// "<provider>_oauth_state"), PKCE pairs, and a client read from the
// environment.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pair_store/database.hpp"

namespace connectors::oauth {

struct OAuthError {
  enum class Kind { NotConfigured, Store };
  Kind kind = Kind::NotConfigured;
  std::string text;
  std::string message() const;  // "not configured: …" / "store: …"
};

struct Pkce {
  std::string verifier;   // 43 URL-safe base64 characters
  std::string challenge;  // S256 of the verifier
  static Pkce generate();
  static std::string challenge_for(std::string_view verifier);
};

struct AuthChallenge {
  std::string state;
  std::string challenge;
};

inline constexpr std::uint64_t kStateMaxAgeSecs = 600;

std::string state_key(std::string_view provider);

std::expected<AuthChallenge, OAuthError> mint_state(pair_store::Database& db, std::string_view pair_id,
                                                    std::string_view provider);
// The verifier when the state matches and is at most 600 s old (the record
// is then gone); nothing for a wrong, stale, replaced or missing state.
std::expected<std::optional<std::string>, OAuthError> consume_oauth_state(pair_store::Database& db,
                                                                          std::string_view pair_id,
                                                                          std::string_view provider,
                                                                          std::string_view state);

struct OAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::vector<std::string> scopes;
  static std::expected<OAuthClient, OAuthError> from_env(std::string_view prefix,
                                                         const std::vector<std::string>& default_scopes);
};

}  // namespace connectors::oauth
