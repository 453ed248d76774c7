#pragma once
// A thin RAII layer over SQLite's C API: one owned connection, one owned
// prepared statement, errors as values. A connection is used by one thread
// at a time; it keeps the statements it prepared through prepare_cached
// for reuse until it closes.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tivra_ask_store::sqlite {

// A failure of the access layer. `code`/`extended_code` are SQLite result
// codes (0 when the failure is not SQLite's own, e.g. a type mismatch).
struct SqliteError {
  int code = 0;
  int extended_code = 0;
  std::string text;
  const std::string& message() const { return text; }
};

template <typename T>
using Result = std::expected<T, SqliteError>;

class Statement;

class Connection {
 public:
  // sqlite3_open_v2 with the given flags; the handle is closed on every path.
  static Result<Connection> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void set_busy_timeout_ms(int ms);
  void enable_extended_result_codes();
  // Runs one or more statements that return no rows worth reading.
  Result<void> exec_batch(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // The same, but the compiled statement stays with the connection and is
  // handed out again (reset, bindings cleared) for the same text. A text
  // whose statement is already out gets a fresh one of its own.
  Result<Statement> prepare_cached(std::string_view sql);
  // Rows changed by the last INSERT/UPDATE/DELETE on this connection.
  std::int64_t changes() const;
  // The current error of the handle, as a value.
  SqliteError last_error(int rc) const;
  sqlite3* raw() const { return db_; }
  // Forgets the handle without closing it: for a process made by fork,
  // which must neither use nor close the connections it inherited.
  void abandon();

 private:
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  struct StatementCache;
  explicit Connection(sqlite3* db);
  void close();
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

enum class StepResult { Row, Done };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in the SQL text (?1, ?2, ...).
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_int(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_null(int index);

  Result<StepResult> step();
  // Ends the current run so the connection holds no open read.
  void reset();

  // Column access for the current row, looked up by name. A value of the
  // wrong storage class fails with a conversion error; NULL in a
  // non-optional getter fails the same way.
  int column_index(std::string_view name) const;
  Result<std::string> get_text(std::string_view name) const;
  Result<std::optional<std::string>> get_optional_text(std::string_view name) const;
  Result<std::int64_t> get_int(std::string_view name) const;
  Result<std::optional<std::int64_t>> get_optional_int(std::string_view name) const;
  Result<std::optional<double>> get_optional_double(std::string_view name) const;
  // The statement itself, for reads by column position in a hot loop.
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db, bool* lent = nullptr) : stmt_(stmt), db_(db), lent_(lent) {}
  void release();
  Result<int> require_column(std::string_view name) const;
  SqliteError conversion_error(int index, std::string_view name, const char* wanted) const;
  Result<void> check_bind(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  bool* lent_ = nullptr;  // set when the statement belongs to its connection's cache
};

// SQLite's primary result code of a SQLITE_CONSTRAINT failure.
bool is_constraint(const SqliteError& error);

}  // namespace tivra_ask_store::sqlite
