#include "connectors/flows.hpp"

#include "connectors/api_keys.hpp"
#include "connectors/bridge_copies.hpp"
#include "connectors/google.hpp"
#include "connectors/keychain.hpp"
#include "connectors/loopback.hpp"
#include "connectors/oauth.hpp"
#include "connectors/registry.hpp"
#include "connectors/secrets.hpp"
#include "connectors/slack.hpp"
#include "connectors/text_util.hpp"
#include "crypto/secret_bytes.hpp"
#include "env_secrets/env_secrets.hpp"
#include "net/http_client.hpp"
#include "platform/open_url.hpp"

namespace connectors::flows {
namespace {

std::unexpected<FlowError> fail(FlowError e) { return std::unexpected(std::move(e)); }

// The desktop's Slack client reads <prefix>_CLIENT_ID and <prefix>_CLIENT_SECRET;
// the secret's name must stay the one the terminal withholds from tabs.
constexpr std::string_view kSlackEnvPrefix = "TIVRA_SLACK";
static_assert(env_secrets::SLACK_CLIENT_SECRET.starts_with(kSlackEnvPrefix) &&
              env_secrets::SLACK_CLIENT_SECRET.substr(kSlackEnvPrefix.size()) == "_CLIENT_SECRET");

// Whichever flow made it, the user token replaces an earlier one and the
// memory bridge's copy follows.
std::expected<void, FlowError> store_slack_token(pair_store::Database& db, const crypto::KeyPair& identity,
                                                 std::string_view phone_key, std::string_view desktop_key,
                                                 std::string_view token) {
  auto stored = secrets::store(db, identity, phone_key, desktop_key, "slack_oauth_token", token, "oauth-user");
  if (!stored) return fail(store_error(stored.error().message()));
  export_slack_token_to_bridge(db, identity, phone_key, desktop_key);
  return {};
}

}  // namespace

std::expected<void, FlowError> connect_perplexity(pair_store::Database& db, const crypto::KeyPair& identity,
                                                  std::string_view phone_key, std::string_view desktop_key,
                                                  std::string_view api_key) {
  std::string key = text::trim(api_key);
  if (!net::fits_in_header(key)) {
    crypto::wipe_string(key);
    return fail(exchange_error(std::string(kKeyBreaksHeader)));
  }
  if (auto ok = api_keys::validate_key(api_keys::Provider::Perplexity, key); !ok) {
    crypto::wipe_string(key);
    return fail(exchange_error(ok.error().message()));
  }
  auto stored = secrets::store(db, identity, phone_key, desktop_key, "perplexity_api_key", key, "api-key");
  crypto::wipe_string(key);
  if (!stored) return fail(store_error(stored.error().message()));
  return {};
}

std::expected<std::optional<std::string>, FlowError> connect_slack(pair_store::Database& db,
                                                                   const crypto::KeyPair& identity,
                                                                   std::string_view phone_key,
                                                                   std::string_view desktop_key,
                                                                   std::chrono::milliseconds wait) {
  auto client = oauth::OAuthClient::from_env(kSlackEnvPrefix, slack::default_scopes());
  if (!client) return fail(config_error(client.error().message()));
  if (!client->client_secret)
    return fail(config_error(std::string(env_secrets::SLACK_CLIENT_SECRET) + " is required for Slack"));
  auto listener = loopback::Loopback::bind("127.0.0.1", 0, "/oauth/slack");
  if (!listener) return fail(loopback_error(listener.error().message()));
  const std::string redirect = listener->redirect_uri();
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  auto challenge = oauth::mint_state(db, pair_id, "slack");
  if (!challenge) return fail(oauth_error(challenge.error().message()));
  platform::open_in_browser(slack::build_authorize_url(client->client_id, redirect, client->scopes, challenge->state));
  auto parsed = std::move(*listener).wait(wait);
  if (!parsed) return fail(loopback_error(parsed.error().message()));
  auto verifier = oauth::consume_oauth_state(db, pair_id, "slack", parsed->state.value_or(""));
  if (!verifier) return fail(oauth_error(verifier.error().message()));
  if (!*verifier) return fail(oauth_error(std::string(kStateMismatch)));
  auto grant = slack::exchange_code(client->client_id, *client->client_secret, *parsed->code, redirect);
  if (!grant) return fail(exchange_error(grant.error().message()));
  auto stored = store_slack_token(db, identity, phone_key, desktop_key, grant->access_token);
  crypto::wipe_string(grant->access_token);
  if (!stored) return fail(stored.error());
  if (grant->team_name) (void)db.set_setting(pair_id, "slack_team_name", *grant->team_name);
  return grant->team_name;
}

std::expected<tivra_base::Json, FlowError> start_connect_google(pair_store::Database& db, std::string_view phone_key,
                                                                std::string_view desktop_key) {
  const auto client_id = google::client_id();
  if (!client_id) return fail(config_error(std::string(google::kClientIdUnset)));
  const std::string& client = *client_id;
  auto challenge = oauth::mint_state(db, pair_store::pair_id_for(phone_key, desktop_key), "google");
  if (!challenge) return fail(oauth_error(challenge.error().message()));
  tivra_base::Json reply = tivra_base::Json::object();
  reply["started"] = true;
  reply["authorize_url"] = google::build_authorize_url(client, google::redirect_uri(client), google::scopes(),
                                                       challenge->state, challenge->challenge);
  reply["callback_scheme"] = google::callback_scheme(client);
  return reply;
}

std::expected<std::string, FlowError> complete_connect_google(pair_store::Database& db,
                                                              const crypto::KeyPair& identity,
                                                              std::string_view phone_key,
                                                              std::string_view desktop_key, std::string_view code,
                                                              std::string_view state) {
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  auto verifier = oauth::consume_oauth_state(db, pair_id, "google", state);
  if (!verifier) return fail(oauth_error(verifier.error().message()));
  if (!*verifier) return fail(oauth_error(std::string(kStateMismatch)));
  const auto client_id = google::client_id();
  if (!client_id) return fail(config_error(std::string(google::kClientIdUnset)));
  const std::string& client = *client_id;
  auto tokens = google::exchange_code(client, std::nullopt, google::redirect_uri(client), code, **verifier);
  if (!tokens) return fail(exchange_error(tokens.error().message()));
  auto email = google::fetch_email(tokens->access_token);
  if (!email) return fail(exchange_error("couldn't read the Google account \u2014 please try again"));
  auto persisted = persist_google_tokens(db, identity, phone_key, desktop_key, *email, *tokens);
  crypto::wipe_string(tokens->access_token);
  if (tokens->refresh_token) crypto::wipe_string(*tokens->refresh_token);
  if (!persisted) return fail(persisted.error());
  return *email;
}

std::expected<tivra_base::Json, FlowError> start_connect_slack(pair_store::Database& db, std::string_view phone_key,
                                                               std::string_view desktop_key) {
  auto client_id = keychain::read_generic_password_inner("TIVRA_SLACK_CLIENT_ID", std::nullopt);
  if (!client_id) return fail(config_error(client_id.error().message()));
  auto challenge = oauth::mint_state(db, pair_store::pair_id_for(phone_key, desktop_key), "slack");
  if (!challenge) return fail(oauth_error(challenge.error().message()));
  tivra_base::Json reply = tivra_base::Json::object();
  reply["started"] = true;
  reply["authorize_url"] =
      slack::build_authorize_url(*client_id, slack::phone_redirect_uri(), slack::default_scopes(), challenge->state);
  reply["callback_scheme"] = "tivra";
  return reply;
}

std::expected<std::string, FlowError> complete_connect_slack(pair_store::Database& db, const crypto::KeyPair& identity,
                                                             std::string_view phone_key, std::string_view desktop_key,
                                                             std::string_view code, std::string_view state) {
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  auto verifier = oauth::consume_oauth_state(db, pair_id, "slack", state);
  if (!verifier) return fail(oauth_error(verifier.error().message()));
  if (!*verifier) return fail(oauth_error(std::string(kStateMismatch)));
  auto client_id = keychain::read_generic_password_inner("TIVRA_SLACK_CLIENT_ID", std::nullopt);
  if (!client_id) return fail(config_error(client_id.error().message()));
  auto secret = keychain::read_generic_password_inner("TIVRA_SLACK_CLIENT_SECRET", std::nullopt);
  if (!secret) return fail(config_error(secret.error().message()));
  auto grant = slack::exchange_code(*client_id, *secret, code, slack::phone_redirect_uri());
  crypto::wipe_string(*secret);
  if (!grant) return fail(exchange_error(grant.error().message()));
  auto stored = store_slack_token(db, identity, phone_key, desktop_key, grant->access_token);
  crypto::wipe_string(grant->access_token);
  if (!stored) return fail(stored.error());
  const std::string name = grant->team_name.value_or("Slack");
  (void)db.set_setting(pair_id, "slack_team_name", name);
  return name;
}

std::expected<void, FlowError> connect_key(ConnectorId id, std::string_view api_key) {
  api_keys::Provider provider = api_keys::Provider::OpenAi;
  if (id == ConnectorId::Gemini) provider = api_keys::Provider::Gemini;
  else if (id == ConnectorId::Elevenlabs) provider = api_keys::Provider::ElevenLabs;
  else if (id != ConnectorId::Openai) return fail(config_error("not a key connector"));
  std::string key = text::trim(api_key);
  if (!net::fits_in_header(key)) {
    crypto::wipe_string(key);
    return fail(exchange_error(std::string(kKeyBreaksHeader)));
  }
  if (auto ok = api_keys::validate_key(provider, key); !ok) {
    crypto::wipe_string(key);
    return fail(exchange_error(ok.error().message()));
  }
  auto written = keychain::write_generic_password(keychain_service(id), key);
  crypto::wipe_string(key);
  if (!written) return fail(store_error(written.error().message()));
  return {};
}

std::expected<void, FlowError> disconnect_byo_key(std::string_view service) {
  if (auto d = keychain::delete_generic_password(service); !d) return fail(store_error(d.error().message()));
  return {};
}

}  // namespace connectors::flows
