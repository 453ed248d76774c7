#include "connectors/secrets.hpp"

namespace connectors::secrets {
namespace {

constexpr std::string_view kSalt = "tivra/connectors/v1";
constexpr std::string_view kInfo = "tivra-connector-seal-key";
static_assert(kSalt.size() == 19 && kInfo.size() == 24);

}  // namespace

std::string SecretError::message() const {
  switch (kind) {
    case Kind::Crypto: return "crypto: " + text;
    case Kind::Encoding: return "encoding: " + text;
    case Kind::Store: return "store: " + store.message();
  }
  return "crypto: " + text;
}

SecretError SecretError::from(const sealing::SealError& e) {
  SecretError out;
  out.kind = e.kind == sealing::SealError::Kind::Encoding ? Kind::Encoding : Kind::Crypto;
  out.text = e.text;
  return out;
}

SecretError SecretError::from(const pair_store::PairStoreError& e) {
  SecretError out;
  out.kind = Kind::Store;
  out.store = e;
  return out;
}

sealing::Labels labels() { return {kSalt, kInfo}; }

std::expected<crypto::SecretBytes<32>, SecretError> derive_key(const crypto::KeyPair& identity) {
  auto k = sealing::derive_key(identity, labels());
  if (!k) return std::unexpected(SecretError::from(k.error()));
  return std::move(*k);
}

std::expected<std::string, SecretError> seal(const crypto::KeyPair& identity, std::string_view plaintext) {
  auto b = sealing::seal(identity, labels(), plaintext);
  if (!b) return std::unexpected(SecretError::from(b.error()));
  return std::move(*b);
}

std::expected<std::string, SecretError> open(const crypto::KeyPair& identity, std::string_view blob) {
  auto p = sealing::open(identity, labels(), blob);
  if (!p) return std::unexpected(SecretError::from(p.error()));
  return std::move(*p);
}

std::expected<void, SecretError> store(pair_store::Database& db, const crypto::KeyPair& identity,
                                       std::string_view phone_key, std::string_view desktop_key, std::string_view name,
                                       std::string_view secret, std::string_view kind) {
  return store_for(db, identity, pair_store::pair_id_for(phone_key, desktop_key), name, secret, kind);
}

std::expected<void, SecretError> store_for(pair_store::Database& db, const crypto::KeyPair& identity,
                                           std::string_view pair_id, std::string_view name, std::string_view secret,
                                           std::string_view kind) {
  auto blob = seal(identity, secret);
  if (!blob) return std::unexpected(blob.error());
  if (auto w = db.set_auth(pair_id, name, *blob, kind); !w) return std::unexpected(SecretError::from(w.error()));
  return {};
}

std::expected<std::optional<std::string>, SecretError> load(pair_store::Database& db, const crypto::KeyPair& identity,
                                                            std::string_view phone_key, std::string_view desktop_key,
                                                            std::string_view name) {
  return load_for(db, identity, pair_store::pair_id_for(phone_key, desktop_key), name);
}

std::expected<std::optional<std::string>, SecretError> load_for(pair_store::Database& db,
                                                                const crypto::KeyPair& identity,
                                                                std::string_view pair_id, std::string_view name) {
  auto row = db.get_auth(pair_id, name);
  if (!row) return std::unexpected(SecretError::from(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto plain = open(identity, (*row)->token);
  if (!plain) return std::unexpected(plain.error());
  return std::optional<std::string>(std::move(*plain));
}

std::expected<bool, SecretError> exists(pair_store::Database& db, std::string_view phone_key,
                                        std::string_view desktop_key, std::string_view name) {
  auto row = db.get_auth(pair_store::pair_id_for(phone_key, desktop_key), name);
  if (!row) return std::unexpected(SecretError::from(row.error()));
  return row->has_value();
}

}  // namespace connectors::secrets
