#include "connectors/google_token_basics.hpp"

#include <sodium.h>

#include <chrono>
#include <map>

#include "crypto/base64.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/secret_bytes.hpp"
#include "crypto/sodium.hpp"
#include "endpoints/endpoints.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"

namespace connectors {
namespace {

// Fixed for ever: a changed label makes every stored credential unreadable.
constexpr std::string_view kSealSalt = "tivra-connectors-v1";
constexpr std::string_view kSealInfo = "tivra-connector-secret-1";
constexpr std::size_t kNonce = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
// The project's registered desktop client (installed-app flow: no secret).
constexpr std::string_view kGoogleClientId = "tivra-desktop.apps.googleusercontent.com";

using secrets::SecretError;

std::expected<crypto::SecretBytes<32>, SecretError> sealing_key(const crypto::KeyPair& identity) {
  auto seed = crypto::b64::decode(identity.ed25519_secret_b64);
  if (!seed) return std::unexpected(SecretError{SecretError::Kind::Encoding, "ed25519_secret_b64: " + seed.error()});
  if (seed->size() != 32) {
    const auto got = seed->size();
    crypto::wipe_string(*seed);
    return std::unexpected(
        SecretError{SecretError::Kind::Crypto, "ed25519 seed must be 32 bytes, got " + std::to_string(got)});
  }
  auto prk = crypto::hkdf::extract(kSealSalt, *seed);
  crypto::wipe_string(*seed);
  auto okm = crypto::hkdf::expand(prk, kSealInfo, 32);
  if (!okm) return std::unexpected(SecretError{SecretError::Kind::Crypto, "HKDF expand(32) failed"});
  crypto::SecretBytes<32> key(*okm);
  crypto::wipe_string(*okm);
  return key;
}

std::expected<std::string, SecretError> seal(const crypto::KeyPair& identity, std::string_view plain) {
  crypto::ensure_sodium();
  auto key = sealing_key(identity);
  if (!key) return std::unexpected(key.error());
  std::string blob(kNonce + plain.size() + kTag, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, kNonce);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out + kNonce, &written,
                                                reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                                nullptr, 0, nullptr, out, key->data()) != 0)
    return std::unexpected(SecretError{SecretError::Kind::Crypto, "encrypt"});
  return blob;
}

std::expected<std::string, SecretError> open(const crypto::KeyPair& identity, std::string_view blob) {
  crypto::ensure_sodium();
  if (blob.size() < kNonce + kTag)
    return std::unexpected(SecretError{SecretError::Kind::Crypto, "sealed too short (got " +
                                                                      std::to_string(blob.size()) +
                                                                      " bytes, need at least 28)"});
  auto key = sealing_key(identity);
  if (!key) return std::unexpected(key.error());
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string plain(blob.size() - kNonce - kTag, '\0');
  unsigned long long got = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &got, nullptr,
                                                in + kNonce, blob.size() - kNonce, nullptr, 0, in, key->data()) != 0)
    return std::unexpected(SecretError{SecretError::Kind::Crypto, "decrypt (bad key or tampered ciphertext)"});
  plain.resize(got);
  return plain;
}

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> parse_unsigned_secs(std::string_view text) {
  auto t = tivra_base::utf8::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string secrets::SecretError::message() const {
  switch (kind) {
    case Kind::Crypto: return "crypto: " + detail;
    case Kind::Encoding: return "encoding: " + detail;
    case Kind::Store: return "store: " + detail;
  }
  return detail;
}

std::expected<std::optional<std::string>, SecretError> secrets::load(pair_store::Database& db,
                                                                     const crypto::KeyPair& identity,
                                                                     std::string_view phone_key,
                                                                     std::string_view desktop_key,
                                                                     std::string_view name) {
  auto row = db.get_auth(pair_store::pair_id_for(phone_key, desktop_key), name);
  if (!row) return std::unexpected(SecretError{SecretError::Kind::Store, row.error().message()});
  if (!*row) return std::optional<std::string>{};
  auto plain = open(identity, (*row)->token);
  if (!plain) return std::unexpected(plain.error());
  return std::optional<std::string>(std::move(*plain));
}

std::expected<void, SecretError> secrets::store(pair_store::Database& db, const crypto::KeyPair& identity,
                                                std::string_view phone_key, std::string_view desktop_key,
                                                std::string_view name, std::string_view kind, std::string_view value) {
  auto blob = seal(identity, value);
  if (!blob) return std::unexpected(blob.error());
  auto written = db.set_auth(pair_store::pair_id_for(phone_key, desktop_key), name, *blob, kind);
  if (!written) return std::unexpected(SecretError{SecretError::Kind::Store, written.error().message()});
  return {};
}

std::string google::GoogleError::message() const {
  switch (kind) {
    case Kind::Exchange: return "token exchange failed: " + detail;
    case Kind::Decode: return "decode: " + detail;
    case Kind::NoAccessToken: return "no access_token in token response";
  }
  return detail;
}

std::vector<std::string> google::read_accounts(pair_store::Database& db, std::string_view pair_id) {
  std::vector<std::string> accounts;
  auto value = db.get_setting(pair_id, "google_accounts");
  if (!value || !*value) return accounts;
  auto parsed = tivra_base::Json::parse(**value, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return accounts;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    accounts.push_back(item.get<std::string>());
  }
  return accounts;
}

std::expected<google::GoogleTokens, google::GoogleError> google::parse_token_response(std::string_view body) {
  auto parsed = tivra_base::Json::parse(body, nullptr, false);
  // The decoder's own message could quote the body, which holds the tokens.
  if (parsed.is_discarded() || !parsed.is_object())
    return std::unexpected(GoogleError{GoogleError::Kind::Decode, "token response is not a JSON object"});
  GoogleTokens tokens;
  auto access = parsed.find("access_token");
  if (access == parsed.end() || !access->is_string())
    return std::unexpected(GoogleError{GoogleError::Kind::NoAccessToken, {}});
  tokens.access_token = access->get<std::string>();
  if (auto r = parsed.find("refresh_token"); r != parsed.end() && r->is_string()) tokens.refresh_token = r->get<std::string>();
  if (auto e = parsed.find("expires_in"); e != parsed.end() && e->is_number_integer()) tokens.expires_in = e->get<std::int64_t>();
  return tokens;
}

std::string google::scrub(std::string text, std::string_view secret, std::string_view code) {
  auto replace_all = [&text](std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
  };
  replace_all(secret, "<redacted>");
  replace_all(code, "<redacted-code>");
  return text;
}

std::string google::client_id() { return std::string(kGoogleClientId); }

std::string google::token_endpoint() { return endpoints::google_token_base() + "/token"; }

std::string FlowRefreshError::message() const {
  switch (kind) {
    case Kind::NoRefreshToken: return "google access token expired and no refresh token is stored \u2014 reconnect Google";
    case Kind::Config: return "google config: " + detail;
    case Kind::Refresh: return "google refresh failed: " + detail;
    case Kind::Store: return "store: " + detail;
  }
  return detail;
}

std::expected<std::optional<std::string>, FlowRefreshError> load_google_access(pair_store::Database& db,
                                                                               const crypto::KeyPair& identity,
                                                                               std::string_view phone_key,
                                                                               std::string_view desktop_key,
                                                                               std::string_view account) {
  auto loaded = secrets::load(db, identity, phone_key, desktop_key, std::string(kGoogleAccessPrefix) + std::string(account));
  if (!loaded) return std::unexpected(FlowRefreshError{FlowRefreshError::Kind::Store, loaded.error().message()});
  if (!*loaded) return std::optional<std::string>{};
  std::string token = tivra_base::utf8::lossy_decode(**loaded);
  crypto::wipe_string(**loaded);
  return std::optional<std::string>(std::move(token));
}

bool google_token_due(pair_store::Database& db, std::string_view pair_id, std::string_view account) {
  auto value = db.get_setting(pair_id, std::string(kGoogleExpiryPrefix) + std::string(account));
  if (!value || !*value) return true;
  auto expiry = parse_unsigned_secs(**value);
  if (!expiry) return true;
  return *expiry <= now_secs() + 300;
}

void set_google_access_expiry(pair_store::Database& db, std::string_view pair_id, std::string_view account,
                              std::optional<std::int64_t> expires_in) {
  (void)db.set_setting(pair_id, std::string(kGoogleExpiryPrefix) + std::string(account),
                       std::to_string(now_secs() + expires_in.value_or(3600)));
}

void export_google_token_to_bridge(pair_store::Database&, const crypto::KeyPair&, std::string_view, std::string_view,
                                   std::string_view, std::string_view) {
  // The memory bridge's token files belong to the connector module; the
  // Docs export does not need them.
}

std::shared_ptr<std::mutex> refresh_lock_for(const std::string& key) {
  static std::mutex map_mutex;
  static auto* locks = new std::map<std::string, std::shared_ptr<std::mutex>>();
  std::lock_guard guard(map_mutex);
  auto& slot = (*locks)[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace connectors
