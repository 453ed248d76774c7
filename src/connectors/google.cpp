#include "connectors/google.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "app_state/app_state.hpp"
#include "connectors/bridge_copies.hpp"
#include "connectors/oauth.hpp"
#include "connectors/secrets.hpp"
#include "connectors/text_util.hpp"
#include "crypto/secret_bytes.hpp"
#include "net/http_client.hpp"
#include "tivra_base/json.hpp"
#include "tivra_endpoints/endpoints.hpp"
#include "tivra_base/computer_word.hpp"

namespace connectors::google {
namespace {

constexpr std::uint64_t kDefaultLifetime = 3600;
constexpr std::uint64_t kRefreshMargin = 300;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

net::HttpRequest google_request(std::string method, std::string url) {
  net::HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.body_cap = 1 << 20;
  return req;
}

std::string form(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += text::form_encode(k);
    out += '=';
    out += text::form_encode(v);
  }
  return out;
}

std::expected<GoogleTokens, GoogleError> post_token_form(const std::string& token_url, std::string body,
                                                         std::optional<std::string_view> secret,
                                                         std::optional<std::string_view> code,
                                                         std::string_view status_prefix,
                                                         std::optional<std::string_view> refresh_token) {
  auto req = google_request("POST", token_url);
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = std::move(body);
  auto resp = net::perform(req);
  crypto::wipe_string(*req.body);
  auto clean = [&](std::string t) {
    t = scrub(std::move(t), secret, code);
    if (refresh_token) t = text::replace_all(std::move(t), *refresh_token, "<redacted>");
    return t;
  };
  if (!resp) return std::unexpected(GoogleError{GoogleError::Kind::Http, clean(resp.error().text)});
  if (resp->status < 200 || resp->status > 299)
    return std::unexpected(GoogleError{GoogleError::Kind::Http, std::string(status_prefix) +
                                                                    std::to_string(resp->status) + ": " +
                                                                    clean(resp->body)});
  auto parsed = parse_token_response(resp->body);
  crypto::wipe_string(resp->body);
  if (!parsed) return std::unexpected(GoogleError{parsed.error().kind, clean(parsed.error().text)});
  return parsed;
}

}  // namespace

std::string GoogleError::message() const {
  switch (kind) {
    case Kind::Http: return "token exchange failed: " + text;
    case Kind::Decode: return "decode: " + text;
    case Kind::NoAccessToken: return "no access_token in token response";
  }
  return text;
}

std::optional<std::string> client_id() {
  const char* v = std::getenv("TIVRA_GOOGLE_CLIENT_ID");
  if (!v || text::trim(v).empty()) return std::nullopt;
  return text::trim(v);
}

std::string callback_scheme(std::string_view id) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (;;) {
    const auto dot = id.find('.', start);
    labels.push_back(id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string out;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

std::string redirect_uri(std::string_view id) { return callback_scheme(id) + ":/oauth2redirect"; }

std::vector<std::string> scopes() {
  return {"openid",
          "email",
          "profile",
          "https://mail.google.com/",
          "https://www.googleapis.com/auth/calendar",
          "https://www.googleapis.com/auth/drive",
          "https://www.googleapis.com/auth/documents",
          "https://www.googleapis.com/auth/spreadsheets",
          "https://www.googleapis.com/auth/presentations"};
}

std::string token_endpoint() { return tivra_endpoints::google_token_base() + "/token"; }

std::string access_row(std::string_view account) { return "google_oauth_access::" + std::string(account); }
std::string refresh_row(std::string_view account) { return "google_oauth_refresh::" + std::string(account); }
std::string expiry_key(std::string_view account) { return "google_access_expiry::" + std::string(account); }

std::vector<std::string> read_accounts(pair_store::Database& db, std::string_view pair_id) {
  auto v = db.get_setting(pair_id, "google_accounts");
  if (!v || !*v) return {};
  auto parsed = tivra_base::parse_json(**v);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& e : *parsed) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::string build_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                const std::vector<std::string>& scopes, std::string_view state,
                                std::string_view challenge) {
  std::string joined;
  for (const auto& s : scopes) joined += (joined.empty() ? "" : " ") + s;
  return tivra_endpoints::google_auth_base() + "/o/oauth2/v2/auth?" +
         form({{"client_id", client_id},
               {"redirect_uri", redirect_uri},
               {"response_type", "code"},
               {"scope", joined},
               {"state", state},
               {"code_challenge", challenge},
               {"code_challenge_method", "S256"},
               {"access_type", "offline"},
               {"prompt", "select_account consent"}});
}

std::expected<GoogleTokens, GoogleError> exchange_code_against(const std::string& token_url, std::string_view client_id,
                                                               std::optional<std::string_view> client_secret,
                                                               std::string_view redirect_uri, std::string_view code,
                                                               std::string_view verifier) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs = {{"grant_type", "authorization_code"},
                                                                      {"code", code},
                                                                      {"client_id", client_id},
                                                                      {"redirect_uri", redirect_uri},
                                                                      {"code_verifier", verifier}};
  if (client_secret) pairs.emplace_back("client_secret", *client_secret);
  return post_token_form(token_url, form(pairs), client_secret, code, "status ", std::nullopt);
}

std::expected<GoogleTokens, GoogleError> exchange_code(std::string_view client_id,
                                                       std::optional<std::string_view> client_secret,
                                                       std::string_view redirect_uri, std::string_view code,
                                                       std::string_view verifier) {
  return exchange_code_against(token_endpoint(), client_id, client_secret, redirect_uri, code, verifier);
}

std::expected<GoogleTokens, GoogleError> parse_token_response(std::string_view body) {
  auto j = tivra_base::parse_json(body);
  if (!j) return std::unexpected(GoogleError{GoogleError::Kind::Decode, j.error().text});
  if (!j->is_object()) return std::unexpected(GoogleError{GoogleError::Kind::NoAccessToken, {}});
  auto access = tivra_base::get_string(*j, "access_token");
  if (!access) return std::unexpected(GoogleError{GoogleError::Kind::NoAccessToken, {}});
  GoogleTokens t;
  t.access_token = *access;
  t.refresh_token = tivra_base::get_string(*j, "refresh_token");
  if (auto it = j->find("expires_in"); it != j->end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) t.expires_in = it->get<std::uint64_t>();
    else if (it->get<std::int64_t>() >= 0) t.expires_in = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return t;
}

std::string scrub(std::string text, std::optional<std::string_view> secret, std::optional<std::string_view> code) {
  if (secret && !secret->empty()) text = text::replace_all(std::move(text), *secret, "<redacted>");
  if (code && !code->empty()) text = text::replace_all(std::move(text), *code, "<redacted-code>");
  return text;
}

std::optional<std::string> fetch_email(std::string_view access_token) {
  auto req = google_request("GET", tivra_endpoints::google_userinfo_base() + "/v1/userinfo");
  req.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  auto resp = net::perform(req);
  if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
  auto j = tivra_base::parse_json(resp->body);
  if (!j || !j->is_object()) return std::nullopt;
  return tivra_base::get_string(*j, "email");
}

std::expected<GoogleTokens, GoogleError> refresh_access_token_against(const std::string& token_url,
                                                                      std::string_view client_id,
                                                                      std::optional<std::string_view> client_secret,
                                                                      std::string_view refresh_token) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}};
  if (client_secret) pairs.emplace_back("client_secret", *client_secret);
  return post_token_form(token_url, form(pairs), client_secret, refresh_token, "refresh failed status ", std::nullopt);
}

}  // namespace connectors::google

namespace connectors::flows {

std::expected<void, FlowError> write_google_accounts(pair_store::Database& db, std::string_view pair_id,
                                                     const std::vector<std::string>& accounts) {
  tivra_base::Json list = tivra_base::Json::array();
  for (const auto& a : accounts) list.push_back(a);
  if (auto w = db.set_setting(pair_id, "google_accounts", tivra_base::dump_compact(list)); !w)
    return std::unexpected(store_error(w.error().message()));
  return {};
}

namespace {

std::expected<void, FlowError> store_google_account(pair_store::Database& db, const crypto::KeyPair& identity,
                                                    std::string_view pair_id, std::string_view account,
                                                    const google::GoogleTokens& tokens) {
  if (auto s = secrets::store_for(db, identity, pair_id, google::access_row(account), tokens.access_token,
                                  "oauth-access");
      !s)
    return std::unexpected(store_error(s.error().message()));
  if (tokens.refresh_token)
    if (auto s = secrets::store_for(db, identity, pair_id, google::refresh_row(account), *tokens.refresh_token,
                                    "oauth-refresh");
        !s)
      return std::unexpected(store_error(s.error().message()));
  const auto expiry = google::saturating_add(text::now_unix(), tokens.expires_in.value_or(google::kDefaultLifetime));
  if (auto w = db.set_setting(pair_id, google::expiry_key(account), std::to_string(expiry)); !w)
    return std::unexpected(store_error(w.error().message()));
  auto accounts = google::read_accounts(db, pair_id);
  if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) {
    accounts.emplace_back(account);
    if (auto w = write_google_accounts(db, pair_id, accounts); !w) {
      (void)db.delete_auth(pair_id, google::access_row(account));
      (void)db.delete_auth(pair_id, google::refresh_row(account));
      (void)db.delete_setting(pair_id, google::expiry_key(account));
      return w;
    }
  }
  return {};
}

// The accounts' rows and their place in the list; the sign-in state goes
// with the last account.
std::expected<void, FlowError> remove_google_accounts(pair_store::Database& db, std::string_view pair_id,
                                                      const std::optional<std::string>& account) {
  auto accounts = google::read_accounts(db, pair_id);
  // A named account that is not there is no removal: a mistyped name
  // must not read as done, nor end the sign-in state of the others.
  if (account && std::find(accounts.begin(), accounts.end(), *account) == accounts.end())
    return std::unexpected(not_connected_error(*account));
  const std::vector<std::string> targets = account ? std::vector<std::string>{*account} : accounts;
  for (const auto& t : targets) {
    // A refresh of this account in flight would store its new token after
    // the removal; waiting for it first leaves nothing behind.
    auto refreshing = refresh_lock_for(std::string(pair_id) + "::" + t);
    std::lock_guard guard(*refreshing);
    if (auto d = db.delete_auth(pair_id, google::access_row(t)); !d) return std::unexpected(store_error(d.error().message()));
    if (auto d = db.delete_auth(pair_id, google::refresh_row(t)); !d) return std::unexpected(store_error(d.error().message()));
    if (auto d = db.delete_setting(pair_id, google::expiry_key(t)); !d)
      return std::unexpected(store_error(d.error().message()));
  }
  std::vector<std::string> kept;
  if (account)
    for (auto& a : accounts)
      if (a != *account) kept.push_back(a);
  if (!kept.empty()) return write_google_accounts(db, pair_id, kept);
  if (auto d = db.delete_setting(pair_id, "google_accounts"); !d) return std::unexpected(store_error(d.error().message()));
  if (auto d = db.delete_setting(pair_id, oauth::state_key("google")); !d)
    return std::unexpected(store_error(d.error().message()));
  return {};
}

}  // namespace

std::expected<void, FlowError> persist_google_tokens(pair_store::Database& db, const crypto::KeyPair& identity,
                                                     std::string_view phone_key, std::string_view desktop_key,
                                                     std::string_view account, const google::GoogleTokens& tokens) {
  auto stored = store_google_account(db, identity, pair_store::pair_id_for(phone_key, desktop_key), account, tokens);
  export_google_token_to_bridge(db, identity, phone_key, desktop_key, account);
  return stored;
}

std::expected<void, FlowError> disconnect_google(pair_store::Database& db, const crypto::KeyPair& identity,
                                                 std::string_view phone_key, std::string_view desktop_key,
                                                 std::optional<std::string> account) {
  auto removed = remove_google_accounts(db, pair_store::pair_id_for(phone_key, desktop_key), account);
  // Even a half-done removal leaves the copy matching what is still stored:
  // another account's tokens, or none.
  export_google_token_to_bridge(db, identity, phone_key, desktop_key);
  return removed;
}

}  // namespace connectors::flows

namespace connectors {
namespace {

FlowRefreshError refresh_store_error(std::string text) { return {FlowRefreshError::Kind::Store, std::move(text)}; }

std::expected<std::optional<std::string>, FlowRefreshError> load_access_for(pair_store::Database& db,
                                                                            const crypto::KeyPair& identity,
                                                                            std::string_view pair_id,
                                                                            std::string_view account) {
  auto r = secrets::load_for(db, identity, pair_id, google::access_row(account));
  if (!r) return std::unexpected(refresh_store_error(r.error().message()));
  return std::move(*r);
}

// The whole road to a usable token; `phone_key` names the bridge folder
// (none: no bridge copy).
std::expected<std::optional<std::string>, FlowRefreshError> valid_token(pair_store::Database& db,
                                                                        const crypto::KeyPair& identity,
                                                                        std::string_view pair_id,
                                                                        std::optional<std::string_view> phone_key,
                                                                        std::string_view desktop_key,
                                                                        std::optional<std::string> account) {
  std::string name;
  if (account) {
    name = *account;
  } else {
    auto accounts = google::read_accounts(db, pair_id);
    if (accounts.empty()) return std::optional<std::string>{};
    name = accounts.front();
  }
  // The copy is read back from the store, never taken from this call.
  auto export_token = [&] {
    if (phone_key) export_google_token_to_bridge(db, identity, *phone_key, desktop_key, name);
  };
  auto access = load_access_for(db, identity, pair_id, name);
  if (!access) return std::unexpected(access.error());
  if (!*access) return std::optional<std::string>{};
  if (!google_token_due(db, pair_id, name)) {
    export_token();
    return access;
  }
  auto lock = refresh_lock_for(std::string(pair_id) + "::" + name);
  std::lock_guard guard(*lock);
  // Another caller may have refreshed while this one waited.
  if (!google_token_due(db, pair_id, name)) return load_access_for(db, identity, pair_id, name);
  auto refresh = secrets::load_for(db, identity, pair_id, google::refresh_row(name));
  if (!refresh) return std::unexpected(refresh_store_error(refresh.error().message()));
  if (!*refresh) return std::unexpected(FlowRefreshError{FlowRefreshError::Kind::NoRefreshToken, {}});
  const auto client = google::client_id();
  if (!client) {
    crypto::wipe_string(**refresh);
    return std::unexpected(FlowRefreshError{FlowRefreshError::Kind::Refresh, std::string(google::kClientIdUnset)});
  }
  auto tokens = google::refresh_access_token_against(google::token_endpoint(), *client, std::nullopt, **refresh);
  crypto::wipe_string(**refresh);
  if (!tokens) return std::unexpected(FlowRefreshError{FlowRefreshError::Kind::Refresh, tokens.error().message()});
  if (auto s = secrets::store_for(db, identity, pair_id, google::access_row(name), tokens->access_token, "oauth-access");
      !s)
    return std::unexpected(refresh_store_error(s.error().message()));
  set_google_access_expiry(db, pair_id, name, tokens->expires_in);
  export_token();
  return std::optional<std::string>(tokens->access_token);
}

}  // namespace

std::string FlowRefreshError::message() const {
  switch (kind) {
    case Kind::NoRefreshToken:
      return "google access token expired and no refresh token is stored \u2014 reconnect Google";
    case Kind::Refresh: return "google refresh failed: " + text;
    case Kind::Store: return "store: " + text;
  }
  return text;
}

bool google_token_due(pair_store::Database& db, std::string_view pair_id, std::string_view account) {
  auto v = db.get_setting(pair_id, google::expiry_key(account));
  if (!v || !*v) return true;
  auto expiry = text::parse_unsigned(text::trim(**v));
  if (!expiry) return true;
  return google::saturating_add(text::now_unix(), google::kRefreshMargin) >= *expiry;
}

std::shared_ptr<std::mutex> refresh_lock_for(const std::string& key) {
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;  // GOOGLE_REFRESH_LOCKS; entries stay
  std::lock_guard lock(map_mutex);
  auto& slot = locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::expected<std::optional<std::string>, FlowRefreshError> load_google_access(pair_store::Database& db,
                                                                               const crypto::KeyPair& identity,
                                                                               std::string_view phone_key,
                                                                               std::string_view desktop_key,
                                                                               std::string_view account) {
  return load_access_for(db, identity, pair_store::pair_id_for(phone_key, desktop_key), account);
}

void set_google_access_expiry(pair_store::Database& db, std::string_view pair_id, std::string_view account,
                              std::optional<std::uint64_t> expires_in) {
  const auto expiry = google::saturating_add(text::now_unix(), expires_in.value_or(google::kDefaultLifetime));
  (void)db.set_setting(pair_id, google::expiry_key(account), std::to_string(expiry));
}

std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key, std::optional<std::string> account) {
  return valid_token(db, identity, pair_store::pair_id_for(phone_key, desktop_key), phone_key, desktop_key,
                     std::move(account));
}

std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token_primary(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key) {
  return valid_google_access_token(db, identity, phone_key, desktop_key, std::nullopt);
}

namespace {
std::expected<std::string, std::string> fresh_from(std::optional<std::string_view> phone_key, std::string_view pair_id,
                                                   std::optional<std::string> account) {
  auto& state = *app_state::STATE;
  auto token = valid_token(*state.pair_store, state.keypair, pair_id, phone_key, state.keypair.ed25519_public_b64,
                           std::move(account));
  if (!token) return std::unexpected(token.error().message());
  if (!*token) return std::unexpected(std::string("Google isn't connected on this " TIVRA_COMPUTER));
  return std::move(**token);
}
}  // namespace

std::expected<std::string, std::string> fresh_google_access_token(std::string_view phone_key,
                                                                  std::optional<std::string> account) {
  const auto pair_id = pair_store::pair_id_for(phone_key, app_state::STATE->keypair.ed25519_public_b64);
  return fresh_from(phone_key, pair_id, std::move(account));
}

std::expected<std::string, std::string> fresh_google_access_token_for_pair(std::string_view pair_id,
                                                                           std::optional<std::string> account) {
  return fresh_from(std::nullopt, pair_id, std::move(account));
}

}  // namespace connectors
