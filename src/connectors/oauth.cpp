#include "connectors/oauth.hpp"

#include <cstdlib>

#include "connectors/text_util.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/utf8.hpp"

namespace connectors::oauth {
namespace {

OAuthError store_error(const pair_store::PairStoreError& e) { return {OAuthError::Kind::Store, e.message()}; }

std::optional<std::string> env_text(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !tivra_base::utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string OAuthError::message() const {
  return (kind == Kind::NotConfigured ? "not configured: " : "store: ") + text;
}

std::string Pkce::challenge_for(std::string_view verifier) {
  const auto digest = tivra_base::sha256(verifier);
  return tivra_base::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Pkce Pkce::generate() {
  Pkce p;
  p.verifier = tivra_base::base64url_encode(tivra_base::random_bytes(32));
  p.challenge = challenge_for(p.verifier);
  return p;
}

std::string state_key(std::string_view provider) { return std::string(provider) + "_oauth_state"; }

std::expected<AuthChallenge, OAuthError> mint_state(pair_store::Database& db, std::string_view pair_id,
                                                    std::string_view provider) {
  AuthChallenge out;
  out.state = tivra_base::base64url_encode(tivra_base::random_bytes(24));
  auto pkce = Pkce::generate();
  out.challenge = pkce.challenge;
  const std::string value = std::to_string(text::now_unix()) + ":" + out.state + ":" + pkce.verifier;
  if (auto w = db.set_setting(pair_id, state_key(provider), value); !w) return std::unexpected(store_error(w.error()));
  return out;
}

std::expected<std::optional<std::string>, OAuthError> consume_oauth_state(pair_store::Database& db,
                                                                          std::string_view pair_id,
                                                                          std::string_view provider,
                                                                          std::string_view state) {
  const auto key = state_key(provider);
  auto stored = db.get_setting(pair_id, key);
  if (!stored) return std::unexpected(store_error(stored.error()));
  if (!*stored) return std::optional<std::string>{};
  const std::string value = **stored;
  auto drop = [&]() -> std::expected<std::optional<std::string>, OAuthError> {
    if (auto d = db.consume_setting_if_matches(pair_id, key, value); !d) return std::unexpected(store_error(d.error()));
    return std::optional<std::string>{};
  };
  const auto first = value.find(':');
  if (first == std::string::npos) return drop();
  const auto second = value.find(':', first + 1);
  if (second == std::string::npos) return drop();
  auto minted = text::parse_unsigned(std::string_view(value).substr(0, first));
  if (!minted) return drop();
  const auto now = text::now_unix();
  if ((now > *minted ? now - *minted : 0) > kStateMaxAgeSecs) return drop();
  const std::string_view expected = std::string_view(value).substr(first + 1, second - first - 1);
  if (expected.size() != state.size() || !text::constant_time_equal(expected, state))
    return std::optional<std::string>{};
  auto taken = db.consume_setting_if_matches(pair_id, key, value);
  if (!taken) return std::unexpected(store_error(taken.error()));
  if (!*taken) return std::optional<std::string>{};
  return std::optional<std::string>(value.substr(second + 1));
}

std::expected<OAuthClient, OAuthError> OAuthClient::from_env(std::string_view prefix,
                                                             const std::vector<std::string>& default_scopes) {
  const std::string p(prefix);
  OAuthClient c;
  auto id = env_text(p + "_CLIENT_ID");
  if (!id) return std::unexpected(OAuthError{OAuthError::Kind::NotConfigured, p + "_CLIENT_ID is unset"});
  if (text::trim(*id).empty())
    return std::unexpected(OAuthError{OAuthError::Kind::NotConfigured, p + "_CLIENT_ID is empty"});
  c.client_id = *id;
  if (auto secret = env_text(p + "_CLIENT_SECRET"); secret && !text::trim(*secret).empty()) c.client_secret = *secret;
  if (auto scopes = env_text(p + "_SCOPES"); scopes && !text::trim(*scopes).empty()) {
    std::string word;
    for (char ch : *scopes + " ") {
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v') {
        if (!word.empty()) c.scopes.push_back(std::move(word));
        word.clear();
      } else {
        word += ch;
      }
    }
  } else {
    c.scopes = default_scopes;
  }
  return c;
}

}  // namespace connectors::oauth
