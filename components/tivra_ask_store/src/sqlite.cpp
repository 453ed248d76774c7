#include "tivra_ask_store/sqlite.hpp"

#include <sqlite3.h>

#include <unordered_map>
#include <utility>

namespace tivra_ask_store::sqlite {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

bool is_constraint(const SqliteError& error) { return (error.code & 0xFF) == SQLITE_CONSTRAINT; }

// ---- Connection ---------------------------------------------------------

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err{rc & 0xFF, db ? sqlite3_extended_errcode(db) : rc,
                    db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);  // a handle is returned even on failure
    return std::unexpected(std::move(err));
  }
  return Connection(db);
}

// Node-based, so the in_use flags lent to statements keep their place.
struct Connection::StatementCache {
  std::unordered_map<std::string, CachedStatement> by_text;
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) {
    for (auto& [text, cached] : cache_->by_text) sqlite3_finalize(cached.stmt);
    cache_->by_text.clear();
  }
  // close_v2 defers the close until every statement is finalized; the
  // statements of this layer never outlive their connection anyway.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::set_busy_timeout_ms(int ms) { sqlite3_busy_timeout(db_, ms); }

void Connection::enable_extended_result_codes() { sqlite3_extended_result_codes(db_, 1); }

SqliteError Connection::last_error(int rc) const {
  return SqliteError{rc & 0xFF, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

Result<void> Connection::exec_batch(const std::string& sql) {
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(rc));
  }
  return Statement(stmt, db_);
}

void Connection::abandon() {
  db_ = nullptr;
  if (cache_) {
    cache_->by_text.clear();
  }
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<StatementCache>();
  auto it = cache_->by_text.find(std::string(sql));
  if (it == cache_->by_text.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return std::unexpected(last_error(rc));
    }
    it = cache_->by_text.emplace(std::string(sql), CachedStatement{stmt, false}).first;
  }
  if (it->second.in_use) return prepare(sql);
  it->second.in_use = true;
  return Statement(it->second.stmt, db_, &it->second.in_use);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// ---- Statement ----------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

// A lent statement goes back to its connection ready for the next user
// (no open read, no old bindings); an own one is finalized.
void Statement::release() {
  if (!stmt_) return;
  if (lent_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  lent_ = nullptr;
}

Result<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(SqliteError{rc & 0xFF, rc, sqlite3_errmsg(db_)});
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_int(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<StepResult> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::Row;
  if (rc == SQLITE_DONE) return StepResult::Done;
  return std::unexpected(SqliteError{rc & 0xFF, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_index(std::string_view name) const {
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* col = sqlite3_column_name(stmt_, i);
    if (col && name == col) return i;
  }
  return -1;
}

Result<int> Statement::require_column(std::string_view name) const {
  int i = column_index(name);
  if (i < 0) return std::unexpected(SqliteError{0, 0, "Invalid column name: " + std::string(name)});
  return i;
}

SqliteError Statement::conversion_error(int index, std::string_view name, const char* wanted) const {
  return SqliteError{0, 0,
                     "Invalid column type " + std::string(storage_class_name(sqlite3_column_type(stmt_, index))) +
                         " at index: " + std::to_string(index) + ", name: " + std::string(name) + " (expected " +
                         wanted + ")"};
}

Result<std::optional<std::string>> Statement::get_optional_text(std::string_view name) const {
  auto i = require_column(name);
  if (!i) return std::unexpected(i.error());
  int type = sqlite3_column_type(stmt_, *i);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return std::unexpected(conversion_error(*i, name, "Text"));
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, *i));
  int len = sqlite3_column_bytes(stmt_, *i);
  return std::optional<std::string>(std::string(p ? p : "", static_cast<std::size_t>(len)));
}

Result<std::string> Statement::get_text(std::string_view name) const {
  auto v = get_optional_text(name);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(conversion_error(column_index(name), name, "Text"));
  return std::move(**v);
}

Result<std::optional<std::int64_t>> Statement::get_optional_int(std::string_view name) const {
  auto i = require_column(name);
  if (!i) return std::unexpected(i.error());
  int type = sqlite3_column_type(stmt_, *i);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return std::unexpected(conversion_error(*i, name, "Integer"));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, *i));
}

Result<std::int64_t> Statement::get_int(std::string_view name) const {
  auto v = get_optional_int(name);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(conversion_error(column_index(name), name, "Integer"));
  return **v;
}

Result<std::optional<double>> Statement::get_optional_double(std::string_view name) const {
  auto i = require_column(name);
  if (!i) return std::unexpected(i.error());
  int type = sqlite3_column_type(stmt_, *i);
  if (type == SQLITE_NULL) return std::optional<double>{};
  // An integer stored in a REAL column reads as its value.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(conversion_error(*i, name, "Real"));
  return std::optional<double>(sqlite3_column_double(stmt_, *i));
}

}  // namespace tivra_ask_store::sqlite
