#include "connectors/bridge_copies.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "connectors/google.hpp"
#include "connectors/secrets.hpp"
#include "connectors/token_export.hpp"
#include "crypto/secret_bytes.hpp"
#include "gh_auth/gh_auth.hpp"
#include "tivra_base/log.hpp"

namespace connectors {
namespace {

using token_export::BridgeTokenKind;

// Rewrites or removes one copy; `provider` names it in the log lines.
void bring_bridge_copy_in_line(std::string_view phone_key, BridgeTokenKind kind, std::string_view provider,
                               const token_export::CopyContents& current) {
  bool removing = false;
  auto done = token_export::replace_pair_token(phone_key, kind, [&]() {
    auto contents = current();
    removing = !contents.has_value();
    return contents;
  });
  if (done) return;
  if (removing)
    tivra_base::log_line("[tivra] bridge token purge failed (non-fatal): " + done.error().message());
  else
    tivra_base::log_line("[tivra] " + std::string(provider) +
                         " token export to bridge failed (non-fatal): " + done.error().message());
}

// A credential the store cannot give right now is not kept in plain text.
void log_unreadable_credential(std::string_view provider, const std::string& error) {
  tivra_base::log_line("[tivra] " + std::string(provider) + " token for the bridge unreadable, copy removed: " + error);
}

std::optional<tivra_base::Json> plain_copy_of(std::string& token) {
  auto contents = token_export::plain_token_json(token);
  crypto::wipe_string(token);
  return contents;
}

}  // namespace

void export_github_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                   std::string_view phone_key, std::string_view desktop_key) {
  bring_bridge_copy_in_line(phone_key, BridgeTokenKind::Github, "github", [&]() -> std::optional<tivra_base::Json> {
    auto stored = gh_auth::load_token(db, identity, phone_key, desktop_key);
    if (!stored) {
      log_unreadable_credential("github", stored.error().message());
      return std::nullopt;
    }
    if (!*stored) return std::nullopt;
    return plain_copy_of((*stored)->token);
  });
}

void export_google_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                   std::string_view phone_key, std::string_view desktop_key,
                                   std::optional<std::string_view> account) {
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  bring_bridge_copy_in_line(phone_key, BridgeTokenKind::Google, "google", [&]() -> std::optional<tivra_base::Json> {
    const auto accounts = google::read_accounts(db, pair_id);
    if (accounts.empty()) return std::nullopt;
    const bool named_connected = account && std::ranges::find(accounts, *account) != accounts.end();
    const std::string chosen = named_connected ? std::string(*account) : accounts.front();
    // The file names the client its refresh token belongs to; with no
    // client configured there is nothing true to write.
    const auto client = google::client_id();
    if (!client) {
      tivra_base::log_line("[tivra] google token export to bridge skipped: " + std::string(google::kClientIdUnset));
      return std::nullopt;
    }
    auto access = secrets::load_for(db, identity, pair_id, google::access_row(chosen));
    if (!access) {
      log_unreadable_credential("google", access.error().message());
      return std::nullopt;
    }
    if (!*access) return std::nullopt;
    std::string refresh;
    if (auto r = secrets::load_for(db, identity, pair_id, google::refresh_row(chosen)); r && *r)
      refresh = std::move(**r);
    auto contents = token_export::google_authorized_user_json(*client, refresh, **access);
    crypto::wipe_string(refresh);
    crypto::wipe_string(**access);
    return contents;
  });
}

void export_slack_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                  std::string_view phone_key, std::string_view desktop_key) {
  bring_bridge_copy_in_line(phone_key, BridgeTokenKind::Slack, "slack", [&]() -> std::optional<tivra_base::Json> {
    auto stored = secrets::load(db, identity, phone_key, desktop_key, "slack_oauth_token");
    if (!stored) {
      log_unreadable_credential("slack", stored.error().message());
      return std::nullopt;
    }
    if (!*stored) return std::nullopt;
    return plain_copy_of(**stored);
  });
}

}  // namespace connectors
