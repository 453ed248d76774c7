#include "connectors/registry.hpp"

#include "connectors/bridge_copies.hpp"
#include "connectors/claude_signin.hpp"
#include "connectors/flows.hpp"
#include "connectors/google.hpp"
#include "connectors/keychain.hpp"
#include "connectors/oauth.hpp"
#include "gh_auth/gh_auth.hpp"

namespace connectors {
namespace {

bool row_exists(pair_store::Database& db, std::string_view pair_id, std::string_view name) {
  auto r = db.get_auth(pair_id, name);
  return r && r->has_value();
}

secrets::SecretError crypto_error(std::string text) {
  secrets::SecretError e;
  e.kind = secrets::SecretError::Kind::Crypto;
  e.text = std::move(text);
  return e;
}

}  // namespace

std::string_view keychain_service(ConnectorId id) {
  switch (id) {
    case ConnectorId::Openai: return "TIVRA_OPENAI_API_KEY";
    case ConnectorId::Gemini: return "TIVRA_GEMINI_API_KEY";
    case ConnectorId::Elevenlabs: return "ELEVENLABS_API_KEY";
    default: return "";
  }
}

ConnectorStatus status_of(pair_store::Database& db, std::string_view phone_key, std::string_view desktop_key,
                          ConnectorId id) {
  auto s = ConnectorStatus::disconnected(id);
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  switch (id) {
    case ConnectorId::Github: {
      const bool pat = row_exists(db, pair_id, gh_auth::kPatRow);
      const bool oauth = row_exists(db, pair_id, gh_auth::kOAuthRow);
      s.connected = pat || oauth;
      break;
    }
    case ConnectorId::Perplexity: s.connected = row_exists(db, pair_id, "perplexity_api_key"); break;
    case ConnectorId::Google:
      s.accounts = google::read_accounts(db, pair_id);
      s.connected = !s.accounts.empty();
      if (s.connected) s.account = s.accounts.front();
      break;
    case ConnectorId::Slack:
      s.connected = row_exists(db, pair_id, "slack_oauth_token");
      if (s.connected)
        if (auto team = db.get_setting(pair_id, "slack_team_name"); team && *team) s.account = **team;
      break;
    case ConnectorId::Claude: {
      auto hooks = claude_signin::installed();
      if (!hooks.current_account) break;
      auto account = hooks.current_account();
      if (!account) break;
      s.connected = account->logged_in;
      s.account = account->email;
      if (account->subscription_type) s.detail = *account->subscription_type + " plan";
      break;
    }
    case ConnectorId::Openai:
    case ConnectorId::Gemini:
    case ConnectorId::Elevenlabs:
      s.connected = keychain::read_generic_password_inner(keychain_service(id), std::nullopt).has_value();
      break;
  }
  return s;
}

std::vector<ConnectorStatus> list_all(pair_store::Database& db, std::string_view phone_key,
                                      std::string_view desktop_key) {
  std::vector<ConnectorStatus> out;
  out.reserve(kListingOrder.size());
  for (auto id : kListingOrder) out.push_back(status_of(db, phone_key, desktop_key, id));
  return out;
}

std::expected<void, secrets::SecretError> disconnect(pair_store::Database& db, const crypto::KeyPair& identity,
                                                     ConnectorId id, std::string_view phone_key,
                                                     std::string_view desktop_key) {
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  auto store_err = [](const pair_store::PairStoreError& e) { return std::unexpected(secrets::SecretError::from(e)); };
  switch (id) {
    case ConnectorId::Github:
      if (auto c = gh_auth::clear(db, identity, phone_key, desktop_key); !c)
        return std::unexpected(crypto_error("gh clear: " + c.error().message()));
      return {};
    case ConnectorId::Perplexity:
      if (auto d = db.delete_auth(pair_id, "perplexity_api_key"); !d) return store_err(d.error());
      return {};
    case ConnectorId::Google:
      if (auto d = flows::disconnect_google(db, identity, phone_key, desktop_key, std::nullopt); !d)
        return std::unexpected(crypto_error("google disconnect: " + d.error().message()));
      return {};
    case ConnectorId::Slack: {
      auto removed = [&]() -> std::expected<void, secrets::SecretError> {
        if (auto d = db.delete_auth(pair_id, "slack_oauth_token"); !d) return store_err(d.error());
        if (auto d = db.delete_setting(pair_id, "slack_team_name"); !d) return store_err(d.error());
        if (auto d = db.delete_setting(pair_id, oauth::state_key("slack")); !d) return store_err(d.error());
        return {};
      }();
      export_slack_token_to_bridge(db, identity, phone_key, desktop_key);
      return removed;
    }
    case ConnectorId::Claude: return {};
    case ConnectorId::Openai:
    case ConnectorId::Gemini:
    case ConnectorId::Elevenlabs:
      if (auto d = flows::disconnect_byo_key(keychain_service(id)); !d)
        return std::unexpected(crypto_error("byo disconnect: " + d.error().message()));
      return {};
  }
  return {};
}

}  // namespace connectors
