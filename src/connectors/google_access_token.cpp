#include "connectors/google_access_token.hpp"

#include <mutex>

#include "crypto/secret_bytes.hpp"
#include "net/http_client.hpp"
#include "tivra_base/utf8.hpp"

namespace connectors {
namespace {

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

FlowRefreshError store_error(const secrets::SecretError& e) {
  return FlowRefreshError{FlowRefreshError::Kind::Store, e.message()};
}

}  // namespace

namespace google {

std::expected<GoogleTokens, GoogleError> refresh_access_token_against(std::string_view token_endpoint,
                                                                      std::string_view client_id,
                                                                      const std::optional<std::string>& client_secret,
                                                                      std::string_view refresh_token) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(token_endpoint);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  std::string form = "grant_type=refresh_token&refresh_token=" + form_encode(refresh_token) +
                     "&client_id=" + form_encode(client_id);
  if (client_secret) form += "&client_secret=" + form_encode(*client_secret);
  request.body = std::move(form);
  // The connector's shared client: 10 s to connect, 30 s in all.
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(30);
  auto response = net::perform(request);
  crypto::wipe_string(*request.body);
  if (!response) return std::unexpected(GoogleError{GoogleError::Kind::Exchange, response.error().message()});
  std::string body = tivra_base::utf8::lossy_decode(response->body);
  if (response->status >= 200 && response->status <= 299) {
    auto tokens = parse_token_response(body);
    crypto::wipe_string(body);
    crypto::wipe_string(response->body);
    return tokens;
  }
  return std::unexpected(
      GoogleError{GoogleError::Kind::Exchange,
                  "refresh failed status " + std::to_string(response->status) + ": " +
                      scrub(std::move(body), client_secret.value_or(""), refresh_token)});
}

}  // namespace google

std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token_primary(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key) {
  auto accounts = google::read_accounts(db, pair_store::pair_id_for(phone_key, desktop_key));
  if (accounts.empty()) return std::optional<std::string>{};
  return valid_google_access_token(db, identity, phone_key, desktop_key, accounts.front());
}

std::expected<std::optional<std::string>, FlowRefreshError> valid_google_access_token(
    pair_store::Database& db, const crypto::KeyPair& identity, std::string_view phone_key,
    std::string_view desktop_key, std::string_view account) {
  const std::string pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  auto stored = load_google_access(db, identity, phone_key, desktop_key, account);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<std::string>{};
  if (!google_token_due(db, pair_id, account)) {
    export_google_token_to_bridge(db, identity, phone_key, desktop_key, account, **stored);
    return stored;
  }

  // Held across the token request, so that one refresh per pair and
  // account is in flight; released on every way out of this block.
  auto lock = refresh_lock_for(pair_id + "::" + std::string(account));
  std::lock_guard held(*lock);

  if (!google_token_due(db, pair_id, account)) {
    // Another export refreshed it while this one waited.
    auto again = load_google_access(db, identity, phone_key, desktop_key, account);
    if (!again) return std::unexpected(again.error());
    if (*again) return again;
  }

  auto refresh_row =
      secrets::load(db, identity, phone_key, desktop_key, std::string(kGoogleRefreshPrefix) + std::string(account));
  if (!refresh_row) return std::unexpected(store_error(refresh_row.error()));
  if (!*refresh_row) return std::unexpected(FlowRefreshError{FlowRefreshError::Kind::NoRefreshToken, {}});
  std::string refresh_token = tivra_base::utf8::lossy_decode(**refresh_row);
  crypto::wipe_string(**refresh_row);

  auto tokens =
      google::refresh_access_token_against(google::token_endpoint(), google::client_id(), std::nullopt, refresh_token);
  crypto::wipe_string(refresh_token);
  if (!tokens) return std::unexpected(FlowRefreshError{FlowRefreshError::Kind::Refresh, tokens.error().message()});

  // The refresh token is kept as stored, even when the reply carries a new one.
  if (auto saved = secrets::store(db, identity, phone_key, desktop_key,
                                  std::string(kGoogleAccessPrefix) + std::string(account), "oauth-access",
                                  tokens->access_token);
      !saved)
    return std::unexpected(store_error(saved.error()));
  set_google_access_expiry(db, pair_id, account, tokens->expires_in);
  export_google_token_to_bridge(db, identity, phone_key, desktop_key, account, tokens->access_token);
  if (tokens->refresh_token) crypto::wipe_string(*tokens->refresh_token);
  return std::optional<std::string>(std::move(tokens->access_token));
}

}  // namespace connectors
