#include "gh_auth/gh_auth.hpp"

#include "connectors/bridge_copies.hpp"
#include "connectors/text_util.hpp"
#include "tivra_base/encoding.hpp"

namespace gh_auth {
namespace {

constexpr std::string_view kSalt = "tivra/gh-auth/v1";
constexpr std::string_view kInfo = "tivra-gh-token-sealer";
static_assert(kSalt.size() == 16 && kInfo.size() == 21);

std::expected<void, GhAuthError> store_row(pair_store::Database& db, const crypto::KeyPair& identity,
                                           std::string_view phone_key, std::string_view desktop_key,
                                           std::string_view row, std::string_view kind, std::string_view token) {
  auto blob = seal_token(identity, token);
  if (!blob) return std::unexpected(blob.error());
  if (auto w = db.set_auth(pair_store::pair_id_for(phone_key, desktop_key), row, *blob, kind); !w)
    return std::unexpected(GhAuthError::from(w.error()));
  connectors::export_github_token_to_bridge(db, identity, phone_key, desktop_key);
  return {};
}

std::expected<void, GhAuthError> delete_github_rows_and_state(pair_store::Database& db, std::string_view pair_id) {
  if (auto d = db.delete_auth(pair_id, kPatRow); !d) return std::unexpected(GhAuthError::from(d.error()));
  if (auto d = db.delete_auth(pair_id, kOAuthRow); !d) return std::unexpected(GhAuthError::from(d.error()));
  if (auto d = db.delete_setting(pair_id, kStateSetting); !d) return std::unexpected(GhAuthError::from(d.error()));
  return {};
}

}  // namespace

std::string GhAuthError::message() const {
  switch (kind) {
    case Kind::Crypto: return "crypto: " + text;
    case Kind::Encoding: return "encoding: " + text;
    case Kind::Store: return "store: " + store.message();
  }
  return "crypto: " + text;
}

GhAuthError GhAuthError::from(const connectors::sealing::SealError& e) {
  GhAuthError out;
  out.kind = e.kind == connectors::sealing::SealError::Kind::Encoding ? Kind::Encoding : Kind::Crypto;
  out.text = e.text;
  return out;
}

GhAuthError GhAuthError::from(const pair_store::PairStoreError& e) {
  GhAuthError out;
  out.kind = Kind::Store;
  out.store = e;
  return out;
}

connectors::sealing::Labels labels() { return {kSalt, kInfo}; }

std::expected<std::string, GhAuthError> seal_token(const crypto::KeyPair& identity, std::string_view token) {
  auto b = connectors::sealing::seal(identity, labels(), token);
  if (!b) return std::unexpected(GhAuthError::from(b.error()));
  return std::move(*b);
}

std::expected<std::string, GhAuthError> open_token(const crypto::KeyPair& identity, std::string_view blob) {
  auto p = connectors::sealing::open(identity, labels(), blob);
  if (!p) return std::unexpected(GhAuthError::from(p.error()));
  return std::move(*p);
}

std::expected<void, GhAuthError> store_oauth(pair_store::Database& db, const crypto::KeyPair& identity,
                                             std::string_view phone_key, std::string_view desktop_key,
                                             std::string_view token) {
  return store_row(db, identity, phone_key, desktop_key, kOAuthRow, "oauth", token);
}

std::expected<void, GhAuthError> store_pat(pair_store::Database& db, const crypto::KeyPair& identity,
                                           std::string_view phone_key, std::string_view desktop_key,
                                           std::string_view token) {
  return store_row(db, identity, phone_key, desktop_key, kPatRow, "pat", token);
}

std::expected<std::optional<StoredToken>, GhAuthError> load_token(pair_store::Database& db,
                                                                  const crypto::KeyPair& identity,
                                                                  std::string_view phone_key,
                                                                  std::string_view desktop_key) {
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  for (auto [row, source] : {std::pair{kOAuthRow, TokenSource::OAuth}, std::pair{kPatRow, TokenSource::Pat}}) {
    auto got = db.get_auth(pair_id, row);
    if (!got) return std::unexpected(GhAuthError::from(got.error()));
    if (!*got) continue;
    auto token = open_token(identity, (*got)->token);
    if (!token) return std::unexpected(token.error());
    return std::optional<StoredToken>(StoredToken{std::move(*token), source});
  }
  return std::optional<StoredToken>{};
}

std::expected<void, GhAuthError> clear(pair_store::Database& db, const crypto::KeyPair& identity,
                                       std::string_view phone_key, std::string_view desktop_key) {
  auto cleared = delete_github_rows_and_state(db, pair_store::pair_id_for(phone_key, desktop_key));
  // Even a half-done removal leaves the copy matching what is still stored.
  connectors::export_github_token_to_bridge(db, identity, phone_key, desktop_key);
  return cleared;
}

std::expected<std::string, GhAuthError> mint_oauth_state(pair_store::Database& db, std::string_view phone_key,
                                                         std::string_view desktop_key) {
  std::string state = tivra_base::base64_encode(tivra_base::random_bytes(24));
  const std::string value = std::to_string(connectors::text::now_unix()) + ":" + state;
  if (auto w = db.set_setting(pair_store::pair_id_for(phone_key, desktop_key), kStateSetting, value); !w)
    return std::unexpected(GhAuthError::from(w.error()));
  return state;
}

std::expected<bool, GhAuthError> consume_oauth_state(pair_store::Database& db, std::string_view phone_key,
                                                     std::string_view desktop_key, std::string_view state) {
  const auto pair_id = pair_store::pair_id_for(phone_key, desktop_key);
  auto stored = db.get_setting(pair_id, kStateSetting);
  if (!stored) return std::unexpected(GhAuthError::from(stored.error()));
  if (!*stored) return false;
  const std::string& value = **stored;
  auto drop = [&]() -> std::expected<bool, GhAuthError> {
    if (auto d = db.consume_setting_if_matches(pair_id, kStateSetting, value); !d)
      return std::unexpected(GhAuthError::from(d.error()));
    return false;
  };
  const auto colon = value.find(':');
  if (colon == std::string::npos) return drop();
  auto minted = connectors::text::parse_unsigned(std::string_view(value).substr(0, colon));
  if (!minted) return drop();
  const auto now = connectors::text::now_unix();
  const std::uint64_t age = now > *minted ? now - *minted : 0;
  if (age > 600) return drop();
  const std::string_view expected = std::string_view(value).substr(colon + 1);
  if (expected.size() != state.size() || !connectors::text::constant_time_equal(expected, state)) return false;
  auto taken = db.consume_setting_if_matches(pair_id, kStateSetting, value);
  if (!taken) return std::unexpected(GhAuthError::from(taken.error()));
  return taken->has_value();
}

}  // namespace gh_auth
