#pragma once
// What the desktop remembers per paired phone, in sessions.db: settings
// rows and sealed credentials, keyed by the pair id, and the nonces of
// the envelopes opened from the paired phone. One connection behind
// one mutex; every statement holds the lock for itself only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pair_store/error.hpp"

struct sqlite3;

namespace pair_store {

struct PairAuth {
  std::string token;                // sealed credential bytes
  std::optional<std::string> meta;  // NULL reads as absent
};

// 64 lower-case hex characters.
bool is_valid_pair_id(std::string_view pair_id);

// SHA-256 over the two keys (trimmed, ASCII lower-cased), phone key first,
// as 64 lower-case hex characters.
std::string pair_id_for(std::string_view phone_key, std::string_view desktop_key);

class Database {
 public:
  // Opens (creating when missing) the file with mode 0600 (its -wal and
  // -shm follow the file's mode), sets WAL and foreign keys, and creates
  // its tables when missing.
  static std::expected<std::shared_ptr<Database>, PairStoreError> open(const std::filesystem::path& path);
  // Takes ownership of an open connection (closed on failure).
  static std::expected<std::shared_ptr<Database>, PairStoreError> from_connection(sqlite3* db);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::expected<std::optional<std::string>, PairStoreError> get_setting(std::string_view pair_id,
                                                                         std::string_view key);
  std::expected<void, PairStoreError> set_setting(std::string_view pair_id, std::string_view key,
                                                  std::string_view value);
  std::expected<void, PairStoreError> delete_setting(std::string_view pair_id, std::string_view key);
  // Newest non-blank value of the key across all pairs.
  std::expected<std::optional<std::string>, PairStoreError> latest_setting_value(std::string_view key);
  // Deletes the row only when its value equals `expected`; gives the removed value.
  std::expected<std::optional<std::string>, PairStoreError> consume_setting_if_matches(std::string_view pair_id,
                                                                                       std::string_view key,
                                                                                       std::string_view expected);

  std::expected<std::optional<PairAuth>, PairStoreError> get_auth(std::string_view pair_id, std::string_view provider);
  std::expected<void, PairStoreError> set_auth(std::string_view pair_id, std::string_view provider,
                                               std::string_view token, std::optional<std::string_view> meta);
  std::expected<void, PairStoreError> delete_auth(std::string_view pair_id, std::string_view provider);

  // Nonces of the sealed envelopes opened with the paired phone's key, kept
  // as long as that phone stays paired (a restart included): a phone never
  // seals two messages with one nonce, so a nonce seen again is a replay,
  // however late it comes. The record is of a fixed size whatever the
  // number of envelopes: it never misses a nonce it holds, and takes a new
  // one for a recorded one only by a rare chance. It holds one phone's
  // nonces only: recording one for a key forgets every other key's, so a
  // change of the paired phone clears it. `now_secs` is no longer kept.
  // True when the nonce is new for that key (it is now recorded).
  std::expected<bool, PairStoreError> record_envelope_nonce(std::string_view peer_key, std::string_view nonce,
                                                            std::int64_t now_secs);
  std::expected<bool, PairStoreError> envelope_nonce_seen(std::string_view peer_key, std::string_view nonce);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  // The body of `record_envelope_nonce`, inside its transaction.
  std::expected<bool, PairStoreError> record_nonce_in_transaction(std::string_view peer_key, std::string_view nonce);

  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace pair_store
