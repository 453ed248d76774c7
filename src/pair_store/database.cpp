#include "pair_store/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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
COMMIT;)sql";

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

std::expected<bool, PairStoreError> Database::envelope_nonce_seen(std::string_view peer_key, std::string_view nonce) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT 1 FROM seen_envelope_nonces WHERE peer_key = ?1 AND nonce = ?2");
  if (st.ok()) st.text(1, peer_key), st.text(2, nonce);
  auto found = first_text(db_, st);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

std::expected<bool, PairStoreError> Database::record_envelope_nonce(std::string_view peer_key, std::string_view nonce,
                                                                     std::int64_t now_secs) {
  std::lock_guard lock(mutex_);
  // Two ranges of the key, so each delete seeks instead of scanning the
  // paired phone's own rows.
  for (const char* sql : {"DELETE FROM seen_envelope_nonces WHERE peer_key < ?1",
                          "DELETE FROM seen_envelope_nonces WHERE peer_key > ?1"}) {
    Statement other_keys(db_, sql);
    if (other_keys.ok()) other_keys.text(1, peer_key);
    if (auto ran = run(db_, other_keys); !ran) return std::unexpected(ran.error());
  }
  Statement st(db_, "INSERT OR IGNORE INTO seen_envelope_nonces (peer_key, nonce, seen_ts) VALUES (?1, ?2, ?3)");
  if (st.ok()) st.text(1, peer_key), st.text(2, nonce), st.integer(3, now_secs);
  if (auto ran = run(db_, st); !ran) return std::unexpected(ran.error());
  return sqlite3_changes(db_) == 1;
}

}  // namespace pair_store
