#include "connectors/slack.hpp"

#include <chrono>

#include "connectors/keychain.hpp"
#include "connectors/text_util.hpp"
#include "crypto/secret_bytes.hpp"
#include "net/http_client.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace connectors::slack {

std::string SlackError::message() const {
  switch (kind) {
    case Kind::Http: return "token exchange failed: " + text;
    case Kind::Api: return "slack api error: " + text;
    case Kind::Decode: return "decode: " + text;
    case Kind::NoUserToken: return "no user token in oauth response";
  }
  return text;
}

std::vector<std::string> default_scopes() {
  return {"channels:history", "channels:read", "groups:history", "im:history",
          "mpim:history",     "search:read",   "chat:write",     "users:read"};
}

std::string phone_redirect_uri() { return tivra_endpoints::relay_base() + "/oauth/slack/callback"; }

std::string build_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                const std::vector<std::string>& scopes, std::string_view state) {
  std::string joined;
  for (const auto& s : scopes) joined += (joined.empty() ? "" : ",") + s;
  return tivra_endpoints::slack_base() + "/oauth/v2/authorize?client_id=" + text::form_encode(client_id) +
         "&user_scope=" + text::form_encode(joined) + "&redirect_uri=" + text::form_encode(redirect_uri) +
         "&state=" + text::form_encode(state);
}

std::expected<SlackGrant, SlackError> exchange_code_against(const std::string& api_base, std::string_view client_id,
                                                            std::string_view client_secret, std::string_view code,
                                                            std::string_view redirect_uri) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = api_base + "/api/oauth.v2.access";
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.body_cap = 1 << 20;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = "client_id=" + text::form_encode(client_id) + "&client_secret=" + text::form_encode(client_secret) +
             "&code=" + text::form_encode(code) + "&redirect_uri=" + text::form_encode(redirect_uri);
  auto resp = net::perform(req);
  crypto::wipe_string(*req.body);
  if (!resp) return std::unexpected(SlackError{SlackError::Kind::Http, scrub(resp.error().text, client_secret, code)});
  return parse_oauth_response(scrub(std::move(resp->body), client_secret, code));
}

std::expected<SlackGrant, SlackError> exchange_code(std::string_view client_id, std::string_view client_secret,
                                                    std::string_view code, std::string_view redirect_uri) {
  return exchange_code_against(tivra_endpoints::slack_base(), client_id, client_secret, code, redirect_uri);
}

std::expected<SlackGrant, SlackError> parse_oauth_response(std::string_view body) {
  auto j = tivra_base::parse_json(body);
  if (!j) return std::unexpected(SlackError{SlackError::Kind::Decode, j.error().text});
  const bool ok = j->is_object() && j->contains("ok") && (*j)["ok"].is_boolean() && (*j)["ok"].get<bool>();
  if (!ok) {
    auto err = j->is_object() ? tivra_base::get_string(*j, "error") : std::nullopt;
    return std::unexpected(SlackError{SlackError::Kind::Api, err.value_or("unknown_error")});
  }
  auto user = j->find("authed_user");
  if (user == j->end() || !user->is_object()) return std::unexpected(SlackError{SlackError::Kind::NoUserToken, {}});
  auto token = tivra_base::get_string(*user, "access_token");
  if (!token) return std::unexpected(SlackError{SlackError::Kind::NoUserToken, {}});
  SlackGrant g;
  g.access_token = *token;
  if (auto team = j->find("team"); team != j->end() && team->is_object()) g.team_name = tivra_base::get_string(*team, "name");
  return g;
}

std::string scrub(std::string text, std::string_view secret, std::string_view code) {
  text = text::replace_all(std::move(text), secret, "<redacted>");
  return text::replace_all(std::move(text), code, "<redacted-code>");
}

ProvisionOutcome provision_client_credentials() {
  const bool id = keychain::read_generic_password_inner("TIVRA_SLACK_CLIENT_ID", std::nullopt).has_value();
  const bool secret = keychain::read_generic_password_inner("TIVRA_SLACK_CLIENT_SECRET", std::nullopt).has_value();
  return id && secret ? ProvisionOutcome::AlreadyPresent : ProvisionOutcome::NotBaked;
}

void log_client_credentials_check() {
  const auto outcome = provision_client_credentials();
  tivra_base::log_line(std::string("[tivra] slack client provisioning: ") +
                       (outcome == ProvisionOutcome::AlreadyPresent ? "AlreadyPresent" : "NotBaked"));
}

}  // namespace connectors::slack
