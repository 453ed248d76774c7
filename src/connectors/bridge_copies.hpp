#pragma once
// The memory bridge's plain copies of a pair's GitHub, Google and Slack
// credentials, kept in step with the pair store.
#include <optional>
#include <string_view>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"

namespace connectors {

// Each copy follows the pair store: called after every write or removal of
// the provider's sealed credential, it reads what the store now holds and
// rewrites the copy from it, or removes the copy when nothing is left (a
// credential the store can no longer give is never left behind in plain
// text). Failures are logged ("… (non-fatal): <error>") and never returned.
//
// GitHub: the token in use (the OAuth token before a personal one).
void export_github_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                   std::string_view phone_key, std::string_view desktop_key);
// Google: one account's tokens per pair, of `account` while it is still
// connected, else of the first connected account.
void export_google_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                   std::string_view phone_key, std::string_view desktop_key,
                                   std::optional<std::string_view> account = std::nullopt);
void export_slack_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                  std::string_view phone_key, std::string_view desktop_key);

}  // namespace connectors
