#include "pair_store/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"

namespace pair_store {
namespace {

constexpr const char* SCHEMA = R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS pair_memory (
    pair_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value BLOB NOT NULL,
    updated_ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (pair_id, key)
);
CREATE TABLE IF NOT EXISTS pair_skills (
    pair_id TEXT NOT NULL,
    slug TEXT NOT NULL,
    manifest_json TEXT NOT NULL,
    last_used_ts INTEGER,
    updated_ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (pair_id, slug)
);
CREATE TABLE IF NOT EXISTS pair_auths (
    pair_id TEXT NOT NULL,
    provider TEXT NOT NULL,
    token BLOB NOT NULL,
    meta TEXT,
    updated_ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (pair_id, provider)
);
CREATE TABLE IF NOT EXISTS pair_settings (
    pair_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    updated_ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (pair_id, key)
);
CREATE TABLE IF NOT EXISTS seen_envelope_nonces (
    peer_key TEXT NOT NULL,
    nonce TEXT NOT NULL,
    seen_ts INTEGER NOT NULL,
    PRIMARY KEY (peer_key, nonce)
) WITHOUT ROWID;
DROP INDEX IF EXISTS seen_envelope_nonces_by_time;
CREATE TABLE IF NOT EXISTS seen_envelope_nonce_blocks (
    block INTEGER PRIMARY KEY,
    bits BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS seen_envelope_nonce_key (
    only_row INTEGER PRIMARY KEY CHECK (only_row = 1),
    peer_key TEXT NOT NULL
);
COMMIT;)sql";

// The record of opened nonces is a filter of fixed size (a blocked Bloom
// filter): each nonce sets 8 bits of one 512-bit block, chosen by a hash of
// the nonce, and a nonce whose 8 bits are all set counts as opened. It
// never misses a nonce it recorded; a new nonce passes for an opened one
// only by chance: about one in five million after a million envelopes of
// one pairing, one in a hundred thousand after two million. At most
// 131,072 blocks of 64 bytes (8 MiB), however long the phone stays paired.
constexpr std::uint64_t kNonceBlocks = 131072;
constexpr std::size_t kNonceBlockBytes = 64;
constexpr int kNonceBitsPerNonce = 8;

struct NonceBits {
  std::int64_t block = 0;
  std::string mask = std::string(kNonceBlockBytes, '\0');
};

// splitmix64: a fixed mix, so a record written by one build reads the
// same in every later one.
std::uint64_t next_nonce_hash(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

NonceBits nonce_bits(std::string_view nonce) {
  std::uint64_t state = 0xcbf29ce484222325ULL;  // FNV-1a over the nonce's text
  for (unsigned char c : nonce) state = (state ^ c) * 0x100000001b3ULL;
  NonceBits bits;
  bits.block = static_cast<std::int64_t>(next_nonce_hash(state) % kNonceBlocks);
  for (int i = 0; i < kNonceBitsPerNonce; ++i) {
    const std::uint64_t bit = next_nonce_hash(state) % (kNonceBlockBytes * 8);
    bits.mask[bit / 8] = static_cast<char>(bits.mask[bit / 8] | (1 << (bit % 8)));
  }
  return bits;
}

// A block as stored: none yet is empty; one of another size was damaged,
// and a damaged block may have held any nonce, so it counts as full (the
// nonces falling in it are refused, never taken for new).
std::string nonce_block_as_stored(const std::optional<std::string>& stored) {
  if (!stored) return std::string(kNonceBlockBytes, '\0');
  if (stored->size() != kNonceBlockBytes) return std::string(kNonceBlockBytes, '\xff');
  return *stored;
}

bool nonce_bits_set(std::string_view block, const NonceBits& bits) {
  if (block.size() != kNonceBlockBytes) return true;
  for (std::size_t i = 0; i < kNonceBlockBytes; ++i)
    if ((block[i] & bits.mask[i]) != bits.mask[i]) return false;
  return true;
}

PairStoreError sqlite_error(sqlite3* db) { return PairStoreError::sqlite(db ? sqlite3_errmsg(db) : "out of memory"); }

// A statement with bound parameters; finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  void text(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void blob(int i, std::string_view v) {
    if (v.empty())
      sqlite3_bind_zeroblob(stmt_, i, 0);
    else
      sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void null(int i) { sqlite3_bind_null(stmt_, i); }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  int step() { return sqlite3_step(stmt_); }
  bool column_null(int c) { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  std::string column(int c) {
    const void* p = sqlite3_column_blob(stmt_, c);
    const int n = sqlite3_column_bytes(stmt_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement that changes rows.
std::expected<void, PairStoreError> run(sqlite3* db, Statement& st) {
  if (!st.ok()) return std::unexpected(sqlite_error(db));
  const int rc = st.step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  return {};
}

// Runs a statement and reads column 0 of its first row.
std::expected<std::optional<std::string>, PairStoreError> first_text(sqlite3* db, Statement& st) {
  if (!st.ok()) return std::unexpected(sqlite_error(db));
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  std::optional<std::string> value = st.column(0);
  // Drain the statement so a RETURNING delete completes before finalising.
  while (st.step() == SQLITE_ROW) {
  }
  return value;
}

// The store holds sealed credentials: the file and its -wal/-shm (which
// SQLite creates with the main file's mode) are private to this user.
std::expected<void, PairStoreError> make_private(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(PairStoreError::sqlite("unable to open database file " + path.string() + ": " +
                                                            tivra_base::errno_text(errno)));
  ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    auto side = path;
    side += suffix;
    ::chmod(side.c_str(), 0600);  // absent is fine
  }
  return {};
}

}  // namespace

bool is_valid_pair_id(std::string_view pair_id) {
  if (pair_id.size() != 64) return false;
  for (char c : pair_id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string pair_id_for(std::string_view phone_key, std::string_view desktop_key) {
  auto norm = [](std::string_view k) { return tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(k)); };
  return tivra_base::sha256_hex(norm(phone_key) + norm(desktop_key));
}

std::expected<std::shared_ptr<Database>, PairStoreError> Database::open(const std::filesystem::path& path) {
  if (auto p = make_private(path); !p) return std::unexpected(p.error());
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                        SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  if (rc != SQLITE_OK) {
    auto err = sqlite_error(db);
    sqlite3_close(db);
    return std::unexpected(err);
  }
  return from_connection(db);
}

std::expected<std::shared_ptr<Database>, PairStoreError> Database::from_connection(sqlite3* db) {
  auto fail = [db] {
    auto err = sqlite_error(db);
    sqlite3_close(db);
    return std::unexpected(err);
  };
  {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.ok() || wal.step() != SQLITE_ROW) return fail();
  }
  if (sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail();
  }
  return std::shared_ptr<Database>(new Database(db));
}

Database::~Database() { sqlite3_close(db_); }

std::expected<std::optional<std::string>, PairStoreError> Database::get_setting(std::string_view pair_id,
                                                                                 std::string_view key) {
  if (!is_valid_pair_id(pair_id)) return std::unexpected(PairStoreError::invalid_pair_id());
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT value FROM pair_settings WHERE pair_id = ?1 AND key = ?2");
  if (st.ok()) st.text(1, pair_id), st.text(2, key);
  return first_text(db_, st);
}

std::expected<void, PairStoreError> Database::set_setting(std::string_view pair_id, std::string_view key,
                                                          std::string_view value) {
  if (!is_valid_pair_id(pair_id)) return std::unexpected(PairStoreError::invalid_pair_id());
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "INSERT OR REPLACE INTO pair_settings (pair_id, key, value, updated_ts) "
               "VALUES (?1, ?2, ?3, strftime('%s','now'))");
  if (st.ok()) st.text(1, pair_id), st.text(2, key), st.text(3, value);
  return run(db_, st);
}

std::expected<void, PairStoreError> Database::delete_setting(std::string_view pair_id, std::string_view key) {
  if (!is_valid_pair_id(pair_id)) return std::unexpected(PairStoreError::invalid_pair_id());
  std::lock_guard lock(mutex_);
  Statement st(db_, "DELETE FROM pair_settings WHERE pair_id = ?1 AND key = ?2");
  if (st.ok()) st.text(1, pair_id), st.text(2, key);
  return run(db_, st);
}

std::expected<std::optional<std::string>, PairStoreError> Database::latest_setting_value(std::string_view key) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT value FROM pair_settings WHERE key = ?1 AND TRIM(value) <> '' "
               "ORDER BY updated_ts DESC LIMIT 1");
  if (st.ok()) st.text(1, key);
  return first_text(db_, st);
}

std::expected<std::optional<std::string>, PairStoreError> Database::consume_setting_if_matches(
    std::string_view pair_id, std::string_view key, std::string_view expected) {
  if (!is_valid_pair_id(pair_id)) return std::unexpected(PairStoreError::invalid_pair_id());
  std::lock_guard lock(mutex_);
  Statement st(db_, "DELETE FROM pair_settings WHERE pair_id = ?1 AND key = ?2 AND value = ?3 RETURNING value");
  if (st.ok()) st.text(1, pair_id), st.text(2, key), st.text(3, expected);
  return first_text(db_, st);
}

std::expected<std::optional<PairAuth>, PairStoreError> Database::get_auth(std::string_view pair_id,
                                                                           std::string_view provider) {
  if (!is_valid_pair_id(pair_id)) return std::unexpected(PairStoreError::invalid_pair_id());
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT token, meta FROM pair_auths WHERE pair_id = ?1 AND provider = ?2");
  if (!st.ok()) return std::unexpected(sqlite_error(db_));
  st.text(1, pair_id);
  st.text(2, provider);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<PairAuth>{};
  if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db_));
  PairAuth auth;
  auth.token = st.column(0);
  if (!st.column_null(1)) auth.meta = st.column(1);
  return std::optional<PairAuth>(std::move(auth));
}

std::expected<void, PairStoreError> Database::set_auth(std::string_view pair_id, std::string_view provider,
                                                       std::string_view token, std::optional<std::string_view> meta) {
  if (!is_valid_pair_id(pair_id)) return std::unexpected(PairStoreError::invalid_pair_id());
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "INSERT OR REPLACE INTO pair_auths (pair_id, provider, token, meta, updated_ts) "
               "VALUES (?1, ?2, ?3, ?4, strftime('%s','now'))");
  if (st.ok()) {
    st.text(1, pair_id);
    st.text(2, provider);
    st.blob(3, token);
    if (meta)
      st.text(4, *meta);
    else
      st.null(4);
  }
  return run(db_, st);
}

std::expected<void, PairStoreError> Database::delete_auth(std::string_view pair_id, std::string_view provider) {
  if (!is_valid_pair_id(pair_id)) return std::unexpected(PairStoreError::invalid_pair_id());
  std::lock_guard lock(mutex_);
  Statement st(db_, "DELETE FROM pair_auths WHERE pair_id = ?1 AND provider = ?2");
  if (st.ok()) st.text(1, pair_id), st.text(2, provider);
  return run(db_, st);
}

// The nonces are recorded under the paired phone's key: the key the filter
// belongs to is kept beside it, and rows of the exact record files were
// written with before (one row per nonce) still count until the next
// recording folds them into the filter.
std::expected<bool, PairStoreError> Database::envelope_nonce_seen(std::string_view peer_key, std::string_view nonce) {
  std::lock_guard lock(mutex_);
  Statement row(db_, "SELECT 1 FROM seen_envelope_nonces WHERE peer_key = ?1 AND nonce = ?2");
  if (row.ok()) row.text(1, peer_key), row.text(2, nonce);
  auto in_rows = first_text(db_, row);
  if (!in_rows) return std::unexpected(in_rows.error());
  if (in_rows->has_value()) return true;
  Statement owner(db_, "SELECT peer_key FROM seen_envelope_nonce_key WHERE only_row = 1");
  auto key = first_text(db_, owner);
  if (!key) return std::unexpected(key.error());
  if (*key != std::optional<std::string>(std::string(peer_key))) return false;
  const NonceBits bits = nonce_bits(nonce);
  Statement block(db_, "SELECT bits FROM seen_envelope_nonce_blocks WHERE block = ?1");
  if (block.ok()) block.integer(1, bits.block);
  auto found = first_text(db_, block);
  if (!found) return std::unexpected(found.error());
  return found->has_value() && nonce_bits_set(nonce_block_as_stored(*found), bits);
}

std::expected<bool, PairStoreError> Database::record_envelope_nonce(std::string_view peer_key, std::string_view nonce,
                                                                     std::int64_t now_secs) {
  (void)now_secs;  // the filter keeps no times: a copy is refused however late it comes
  std::lock_guard lock(mutex_);
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(sqlite_error(db_));
  auto recorded = record_nonce_in_transaction(peer_key, nonce);
  if (!recorded || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    auto err = recorded ? sqlite_error(db_) : recorded.error();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(err);
  }
  return recorded;
}

std::expected<bool, PairStoreError> Database::record_nonce_in_transaction(std::string_view peer_key,
                                                                          std::string_view nonce) {
  // Another phone's record goes: a change of the paired phone clears it.
  Statement owner(db_, "SELECT peer_key FROM seen_envelope_nonce_key WHERE only_row = 1");
  auto key = first_text(db_, owner);
  if (!key) return std::unexpected(key.error());
  if (*key != std::optional<std::string>(std::string(peer_key))) {
    Statement clear(db_, "DELETE FROM seen_envelope_nonce_blocks");
    if (auto ran = run(db_, clear); !ran) return std::unexpected(ran.error());
    Statement own(db_, "INSERT OR REPLACE INTO seen_envelope_nonce_key (only_row, peer_key) VALUES (1, ?1)");
    if (own.ok()) own.text(1, peer_key);
    if (auto ran = run(db_, own); !ran) return std::unexpected(ran.error());
  }
  // Two ranges of the key, so each delete seeks instead of scanning the
  // paired phone's own rows.
  for (const char* sql : {"DELETE FROM seen_envelope_nonces WHERE peer_key < ?1",
                          "DELETE FROM seen_envelope_nonces WHERE peer_key > ?1"}) {
    Statement other_keys(db_, sql);
    if (other_keys.ok()) other_keys.text(1, peer_key);
    if (auto ran = run(db_, other_keys); !ran) return std::unexpected(ran.error());
  }
  // The exact record's rows (one per nonce) fold into the filter, the new
  // nonce last.
  std::vector<std::string> nonces;
  {
    Statement rows(db_, "SELECT nonce FROM seen_envelope_nonces WHERE peer_key = ?1");
    if (!rows.ok()) return std::unexpected(sqlite_error(db_));
    rows.text(1, peer_key);
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) nonces.push_back(rows.column(0));
    if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db_));
  }
  bool fresh = std::find(nonces.begin(), nonces.end(), nonce) == nonces.end();
  if (!nonces.empty()) {
    Statement folded(db_, "DELETE FROM seen_envelope_nonces WHERE peer_key = ?1");
    if (folded.ok()) folded.text(1, peer_key);
    if (auto ran = run(db_, folded); !ran) return std::unexpected(ran.error());
  }
  nonces.emplace_back(nonce);
  for (const auto& each : nonces) {
    const NonceBits bits = nonce_bits(each);
    Statement block(db_, "SELECT bits FROM seen_envelope_nonce_blocks WHERE block = ?1");
    if (block.ok()) block.integer(1, bits.block);
    auto found = first_text(db_, block);
    if (!found) return std::unexpected(found.error());
    std::string updated = nonce_block_as_stored(*found);
    if (&each == &nonces.back() && nonce_bits_set(updated, bits)) fresh = false;
    for (std::size_t i = 0; i < kNonceBlockBytes; ++i) updated[i] = static_cast<char>(updated[i] | bits.mask[i]);
    Statement put(db_, "INSERT OR REPLACE INTO seen_envelope_nonce_blocks (block, bits) VALUES (?1, ?2)");
    if (put.ok()) put.integer(1, bits.block), put.blob(2, updated);
    if (auto ran = run(db_, put); !ran) return std::unexpected(ran.error());
  }
  return fresh;
}

}  // namespace pair_store
