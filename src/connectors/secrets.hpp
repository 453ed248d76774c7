#pragma once
// Connector credentials of one pair (Perplexity, Slack, Google tokens),
// sealed in the pair store's auth rows under the connector sealing key.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/sealing.hpp"
#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"

namespace connectors::secrets {

struct SecretError {
  enum class Kind { Crypto, Encoding, Store };
  Kind kind = Kind::Crypto;
  std::string text;  // Crypto, Encoding
  pair_store::PairStoreError store{pair_store::PairStoreError::Kind::Sqlite, {}};
  // "crypto: …", "encoding: …", "store: …"
  std::string message() const;
  static SecretError from(const sealing::SealError& e);
  static SecretError from(const pair_store::PairStoreError& e);
};

// 19-byte salt and 24-byte info labels, fixed for good: changing them
// makes every stored credential unreadable.
sealing::Labels labels();

std::expected<crypto::SecretBytes<32>, SecretError> derive_key(const crypto::KeyPair& identity);
std::expected<std::string, SecretError> seal(const crypto::KeyPair& identity, std::string_view plaintext);
std::expected<std::string, SecretError> open(const crypto::KeyPair& identity, std::string_view blob);

std::expected<void, SecretError> store(pair_store::Database& db, const crypto::KeyPair& identity,
                                       std::string_view phone_key, std::string_view desktop_key, std::string_view name,
                                       std::string_view secret, std::string_view kind);
std::expected<std::optional<std::string>, SecretError> load(pair_store::Database& db, const crypto::KeyPair& identity,
                                                            std::string_view phone_key, std::string_view desktop_key,
                                                            std::string_view name);
// Whether the row exists; the blob is not opened.
std::expected<bool, SecretError> exists(pair_store::Database& db, std::string_view phone_key,
                                        std::string_view desktop_key, std::string_view name);

// The same by pair id.
std::expected<void, SecretError> store_for(pair_store::Database& db, const crypto::KeyPair& identity,
                                           std::string_view pair_id, std::string_view name, std::string_view secret,
                                           std::string_view kind);
std::expected<std::optional<std::string>, SecretError> load_for(pair_store::Database& db,
                                                                const crypto::KeyPair& identity,
                                                                std::string_view pair_id, std::string_view name);

}  // namespace connectors::secrets
