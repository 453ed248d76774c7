#include "tivra_ask_store/store.hpp"

#include <sqlite3.h>

#include <set>

#include "iso_seconds.hpp"
#include "private_files.hpp"
#include "tivra_ask_store/connections.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_vocab/time.hpp"

namespace tivra_ask_store {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::StepResult;

std::mutex DB_LOCK;

namespace {

constexpr const char* kSchema = R"sql(
  CREATE TABLE IF NOT EXISTS asks (
    ask_id TEXT PRIMARY KEY,
    source TEXT NOT NULL,
    tmux_session TEXT NOT NULL,
    tmux_window_id TEXT NOT NULL,
    window_index INTEGER NOT NULL,
    gate_key TEXT NOT NULL,
    state TEXT NOT NULL,
    created_ts TEXT NOT NULL,
    fields TEXT NOT NULL,
    answered_option INTEGER,
    answered_by TEXT,
    answered_ts TEXT,
    pushed_ts TEXT,
    push_attempts INTEGER NOT NULL DEFAULT 0,
    recovery_used INTEGER NOT NULL DEFAULT 0,
    push_confirmed INTEGER NOT NULL DEFAULT 0,
    blocking INTEGER NOT NULL DEFAULT 0,
    consumed_ts REAL,
    resolved_ts TEXT,
    tmux_server TEXT NOT NULL DEFAULT '',
    work_folder TEXT NOT NULL DEFAULT ''
  );
  CREATE INDEX IF NOT EXISTS asks_window_state_idx ON asks(tmux_window_id, state);
  CREATE UNIQUE INDEX IF NOT EXISTS asks_pending_gate_idx ON asks(tmux_window_id, gate_key) WHERE state = 'pending';
  CREATE INDEX IF NOT EXISTS asks_gate_state_idx ON asks(gate_key, state);
)sql";

struct Migration {
  const char* column;
  const char* statement;
};

constexpr Migration kMigrations[] = {
    {"push_attempts", "ALTER TABLE asks ADD COLUMN push_attempts INTEGER NOT NULL DEFAULT 0"},
    {"recovery_used", "ALTER TABLE asks ADD COLUMN recovery_used INTEGER NOT NULL DEFAULT 0"},
    {"push_confirmed", "ALTER TABLE asks ADD COLUMN push_confirmed INTEGER NOT NULL DEFAULT 0"},
    {"blocking", "ALTER TABLE asks ADD COLUMN blocking INTEGER NOT NULL DEFAULT 0"},
    {"consumed_ts", "ALTER TABLE asks ADD COLUMN consumed_ts REAL"},
    {"resolved_ts", "ALTER TABLE asks ADD COLUMN resolved_ts TEXT"},
    {"tmux_server", "ALTER TABLE asks ADD COLUMN tmux_server TEXT NOT NULL DEFAULT ''"},
    {"work_folder", "ALTER TABLE asks ADD COLUMN work_folder TEXT NOT NULL DEFAULT ''"},
};


std::string select_where(std::string_view where) {
  return "SELECT " + std::string(kColumns) + " FROM asks WHERE " + std::string(where);
}

std::string select_with_server_where(std::string_view where) {
  return "SELECT " + std::string(kColumnsWithServer) + " FROM asks WHERE " + std::string(where);
}

// Runs a prepared query expected to give at most one row.
StoreResult<std::optional<AskRecord>> read_one(Statement& stmt) {
  auto step = stmt.step();
  if (!step) return std::unexpected(StoreError::sqlite(step.error()));
  if (*step == StepResult::Done) return std::optional<AskRecord>{};
  auto rec = row_to_record(stmt);
  if (!rec) return std::unexpected(StoreError::sqlite(rec.error()));
  return std::optional<AskRecord>(std::move(*rec));
}

StoreResult<std::optional<AskRecord>> get_by_id(Connection& db, std::string_view ask_id) {
  auto stmt = db.prepare_cached(select_where("ask_id = ?1"));
  if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
  if (auto b = stmt->bind_text(1, ask_id); !b) return std::unexpected(StoreError::sqlite(b.error()));
  return read_one(*stmt);
}

// Binds each argument in order (?1, ?2, …) and runs an UPDATE; true when a row changed.
template <typename... Args>
StoreResult<bool> run_update(const fs::path& path, std::string_view sql, const Args&... args) {
  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  Connection* db = &lease->get();
  std::lock_guard lock(DB_LOCK);
  auto stmt = db->prepare_cached(sql);
  if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
  int index = 0;
  sqlite::Result<void> bound{};
  auto bind_one = [&](const auto& value) {
    ++index;
    if (!bound) return;
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>)
      bound = stmt->bind_int(index, value);
    else if constexpr (std::is_same_v<T, double>)
      bound = stmt->bind_double(index, value);
    else
      bound = stmt->bind_text(index, std::string_view(value));
  };
  (bind_one(args), ...);
  if (!bound) return std::unexpected(StoreError::sqlite(bound.error()));
  auto step = stmt->step();
  if (!step) return std::unexpected(StoreError::sqlite(step.error()));
  return db->changes() > 0;
}

}  // namespace

Transaction::Transaction(Connection& db) : db_(db) {}

StoreResult<Transaction> Transaction::immediate(Connection& db) {
  if (auto r = db.exec_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(StoreError::sqlite(r.error()));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_), open_(std::exchange(other.open_, false)) {}

StoreResult<void> Transaction::commit() {
  open_ = false;
  if (auto r = db_.exec_batch("COMMIT"); !r) {
    (void)db_.exec_batch("ROLLBACK");
    return std::unexpected(StoreError::sqlite(r.error()));
  }
  return {};
}

Transaction::~Transaction() {
  if (open_) (void)db_.exec_batch("ROLLBACK");
}

fs::path db_path() {
  if (auto v = tivra_base::env_get("TIVRA_KELN_ASK_DB")) return fs::path(*v);
  if (auto home = tivra_base::env_get("HOME")) return fs::path(*home) / ".claude" / "asks-keln.sqlite3";
  return fs::path(".claude") / "asks-keln.sqlite3";
}

StoreResult<Connection> connect(const fs::path& path) {
  if (detail::is_plain_file_path(path)) {
    if (path.has_parent_path()) detail::create_private_dirs(path.parent_path());
    detail::precreate_private_file(path);
  }
  auto db = Connection::open(path.string(),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(StoreError::sqlite(db.error()));
  db->enable_extended_result_codes();
  db->set_busy_timeout_ms(kBusyTimeoutMs);

  auto mode = db->prepare("PRAGMA journal_mode=WAL");
  if (!mode) return std::unexpected(StoreError::sqlite(mode.error()));
  auto step = mode->step();
  if (!step) return std::unexpected(StoreError::sqlite(step.error()));
  std::string answer;
  if (*step == StepResult::Row) {
    auto text = mode->get_optional_text("journal_mode");
    if (text && *text) answer = tivra_base::utf8::ascii_lower(**text);
  }
  mode->reset();
  if (answer != "wal") return std::unexpected(StoreError::sqlite(SqliteError{0, 0, "Query is not read-only"}));

  if (auto r = db->exec_batch("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !r)
    return std::unexpected(StoreError::sqlite(r.error()));
  return std::move(*db);
}

StoreResult<void> init_db(const fs::path& path) {
  std::lock_guard lock(DB_LOCK);
  auto db = connect(path);
  if (!db) return std::unexpected(db.error());
  if (auto r = db->exec_batch(kSchema); !r) return std::unexpected(StoreError::sqlite(r.error()));

  std::set<std::string> columns;
  {
    auto info = db->prepare("PRAGMA table_info(asks)");
    if (!info) return std::unexpected(StoreError::sqlite(info.error()));
    while (true) {
      auto step = info->step();
      if (!step) return std::unexpected(StoreError::sqlite(step.error()));
      if (*step == StepResult::Done) break;
      auto name = info->get_text("name");
      if (!name) return std::unexpected(StoreError::sqlite(name.error()));
      columns.insert(std::move(*name));
    }
  }
  for (const auto& m : kMigrations) {
    if (columns.contains(m.column)) continue;
    if (auto r = db->exec_batch(m.statement); !r) return std::unexpected(StoreError::sqlite(r.error()));
  }
  if (auto r = db->exec_batch("PRAGMA user_version = " + std::to_string(kSchemaUserVersion)); !r)
    return std::unexpected(StoreError::sqlite(r.error()));
  return {};
}

bool pending_ask_is_of_earlier_server(const AskRecord& existing, std::string_view server) {
  if (server.empty()) return false;
  if (!existing.tmux_server.empty()) return existing.tmux_server != server;
  const auto started = tivra_base::tmux_server::started_at(server);
  if (!started) return false;
  // Both times compared to the second.
  const std::string server_start = tivra_vocab::iso_from_unix(static_cast<double>(*started));
  const auto created = detail::iso_seconds(existing.created_ts);
  const auto began = detail::iso_seconds(server_start);
  return created && began && *created < *began;
}

StoreResult<CreateAskResult> create_ask(const fs::path& path, std::string_view source,
                                        std::string_view tmux_session, std::string_view tmux_window_id,
                                        std::int64_t window_index, std::string_view gate_key,
                                        const tivra_base::Json& fields, std::optional<std::string> created_ts,
                                        bool blocking, std::string_view tmux_server, std::string_view work_folder) {
  if (tmux_window_id.empty()) return std::unexpected(StoreError::missing_tmux_window_id());
  if (gate_key.empty()) return std::unexpected(StoreError::missing_gate_key());
  std::string ts = created_ts ? std::move(*created_ts) : tivra_vocab::now_iso();
  std::string ask_id = "ask-" + tivra_base::uuid4_hex();
  std::string fields_text = tivra_base::dump_compact(fields);

  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  Connection* db = &lease->get();
  std::lock_guard lock(DB_LOCK);
  // The hook creates asks in its own process: the insert and the look-up
  // of a clashing pending ask are one step under SQLite's write lock.
  auto tx = Transaction::immediate(*db);
  if (!tx) return std::unexpected(tx.error());

  auto insert = db->prepare_cached(
      "INSERT INTO asks(ask_id, source, tmux_session, tmux_window_id, window_index, gate_key, state, "
      "created_ts, fields, blocking, tmux_server, work_folder) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7, ?8, ?9, ?10, ?11)");
  if (!insert) return std::unexpected(StoreError::sqlite(insert.error()));
  sqlite::Result<void> bound = insert->bind_text(1, ask_id);
  if (bound) bound = insert->bind_text(2, source);
  if (bound) bound = insert->bind_text(3, tmux_session);
  if (bound) bound = insert->bind_text(4, tmux_window_id);
  if (bound) bound = insert->bind_int(5, window_index);
  if (bound) bound = insert->bind_text(6, gate_key);
  if (bound) bound = insert->bind_text(7, ts);
  if (bound) bound = insert->bind_text(8, fields_text);
  if (bound) bound = insert->bind_int(9, blocking ? 1 : 0);
  // An empty view may carry no pointer at all, which SQLite binds as NULL.
  const std::string server_text(tmux_server), folder_text(work_folder);
  if (bound) bound = insert->bind_text(10, server_text);
  if (bound) bound = insert->bind_text(11, folder_text);
  if (!bound) return std::unexpected(StoreError::sqlite(bound.error()));

  auto made = [&](std::optional<AskRecord> superseded) -> StoreResult<CreateAskResult> {
    auto rec = get_by_id(*db, ask_id);
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return std::unexpected(StoreError::sqlite(SqliteError{0, 0, "Query returned no rows"}));
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    (*rec)->tmux_server = std::string(tmux_server);
    return CreateAskResult{std::move(**rec), true, std::move(superseded)};
  };

  auto inserted = insert->step();
  insert->reset();
  if (inserted) return made(std::nullopt);
  if (!sqlite::is_constraint(inserted.error())) return std::unexpected(StoreError::sqlite(inserted.error()));

  // The window already has a pending ask for this gate key.
  auto existing =
      db->prepare_cached(select_with_server_where("tmux_window_id = ?1 AND gate_key = ?2 AND state = 'pending'"));
  if (!existing) return std::unexpected(StoreError::sqlite(existing.error()));
  bound = existing->bind_text(1, tmux_window_id);
  if (bound) bound = existing->bind_text(2, gate_key);
  if (!bound) return std::unexpected(StoreError::sqlite(bound.error()));
  auto rec = read_one(*existing);
  existing->reset();
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) {
    const SqliteError& e = inserted.error();
    return std::unexpected(StoreError::sqlite(SqliteError{e.code, e.extended_code,
                                            "Error code " + std::to_string(e.extended_code) + ": " +
                                                sqlite3_errstr(e.extended_code)}));
  }
  if (!pending_ask_is_of_earlier_server(**rec, tmux_server)) {
    // The same window's pending ask: handed back unchanged.
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return CreateAskResult{std::move(**rec), false, std::nullopt};
  }
  // Left pending under an earlier server, whose window of that id is gone
  // (tmux numbers windows from @0 again): the agent asking now is another,
  // and its question is the one to show. The old ask is resolved unanswered.
  auto retire = db->prepare_cached(
      "UPDATE asks SET state = 'resolved', resolved_ts = ?1 WHERE ask_id = ?2 AND state = 'pending'");
  if (!retire) return std::unexpected(StoreError::sqlite(retire.error()));
  const std::string now = tivra_vocab::now_iso();
  bound = retire->bind_text(1, now);
  if (bound) bound = retire->bind_text(2, (*rec)->ask_id);
  if (!bound) return std::unexpected(StoreError::sqlite(bound.error()));
  auto retired = retire->step();
  retire->reset();
  if (!retired) return std::unexpected(StoreError::sqlite(retired.error()));
  AskRecord old = std::move(**rec);
  old.state = "resolved";
  old.resolved_ts = now;
  auto again = insert->step();
  insert->reset();
  if (!again) return std::unexpected(StoreError::sqlite(again.error()));
  return made(std::move(old));
}

StoreResult<std::optional<AskRecord>> get_ask(const fs::path& path, std::string_view ask_id) {
  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  return get_by_id(lease->get(), ask_id);
}

StoreResult<bool> mark_pushed(const fs::path& path, std::string_view ask_id, std::optional<std::string> pushed_ts) {
  std::string ts = pushed_ts ? std::move(*pushed_ts) : tivra_vocab::now_iso();
  return run_update(path,
                    "UPDATE asks SET pushed_ts = ?1 WHERE ask_id = ?2 AND pushed_ts IS NULL AND push_attempts < ?3",
                    ts, ask_id, std::int64_t{3});
}

StoreResult<bool> release_push_claim(const fs::path& path, std::string_view ask_id) {
  return run_update(path,
                    "UPDATE asks SET pushed_ts = NULL, push_attempts = push_attempts + 1 "
                    "WHERE ask_id = ?1 AND pushed_ts IS NOT NULL",
                    ask_id);
}

StoreResult<bool> mark_answered(const fs::path& path, std::string_view ask_id, std::int64_t answered_option,
                                std::string_view answered_by, std::optional<std::string> answered_ts) {
  std::string ts = answered_ts ? std::move(*answered_ts) : tivra_vocab::now_iso();
  return run_update(path,
                    "UPDATE asks SET state = 'answered', answered_option = ?1, answered_by = ?2, answered_ts = ?3, "
                    "resolved_ts = ?3 WHERE ask_id = ?4 AND state = 'pending'",
                    answered_option, answered_by, ts, ask_id);
}

StoreResult<bool> mark_resolved_no_answer(const fs::path& path, std::string_view ask_id,
                                          std::optional<std::string> resolved_ts) {
  std::string ts = resolved_ts ? std::move(*resolved_ts) : tivra_vocab::now_iso();
  return run_update(path,
                    "UPDATE asks SET state = 'resolved', resolved_ts = ?1 WHERE ask_id = ?2 AND resolved_ts IS NULL",
                    ts, ask_id);
}

StoreResult<bool> upgrade_card_fields(const fs::path& path, std::string_view ask_id, const tivra_base::Json& fields) {
  std::string text = tivra_base::dump_compact(fields);
  return run_update(path,
                    "UPDATE asks SET fields = ?1 WHERE ask_id = ?2 AND state = 'pending' AND "
                    "COALESCE(json_extract(fields, '$.decision_card_upgraded'), 0) <> 1",
                    text, ask_id);
}

sqlite::Result<AskRecord> row_to_record(const Statement& row) {
  AskRecord r;
  sqlite::Result<void> ok{};
  auto text = [&](std::string_view col, std::string& out) {
    if (!ok) return;
    auto v = row.get_text(col);
    if (!v) ok = std::unexpected(v.error());
    else out = std::move(*v);
  };
  auto opt_text = [&](std::string_view col, std::optional<std::string>& out) {
    if (!ok) return;
    auto v = row.get_optional_text(col);
    if (!v) ok = std::unexpected(v.error());
    else out = std::move(*v);
  };
  auto integer = [&](std::string_view col, std::int64_t& out) {
    if (!ok) return;
    auto v = row.get_int(col);
    if (!v) ok = std::unexpected(v.error());
    else out = *v;
  };
  text("ask_id", r.ask_id);
  text("source", r.source);
  text("tmux_session", r.tmux_session);
  text("tmux_window_id", r.tmux_window_id);
  integer("window_index", r.window_index);
  text("gate_key", r.gate_key);
  text("state", r.state);
  text("created_ts", r.created_ts);
  std::string fields_text;
  text("fields", fields_text);
  if (ok) {
    auto parsed = tivra_base::parse_json(fields_text);
    r.fields = parsed ? std::move(*parsed) : tivra_base::Json(nullptr);
  }
  if (ok) {
    auto v = row.get_optional_int("answered_option");
    if (!v) ok = std::unexpected(v.error());
    else r.answered_option = *v;
  }
  opt_text("answered_by", r.answered_by);
  opt_text("answered_ts", r.answered_ts);
  opt_text("pushed_ts", r.pushed_ts);
  integer("push_attempts", r.push_attempts);
  integer("recovery_used", r.recovery_used);
  integer("push_confirmed", r.push_confirmed);
  integer("blocking", r.blocking);
  if (ok) {
    auto v = row.get_optional_double("consumed_ts");
    if (!v) ok = std::unexpected(v.error());
    else r.consumed_ts = *v;
  }
  opt_text("resolved_ts", r.resolved_ts);
  // Only reads that ask for it carry the server (kColumnsWithServer).
  if (ok && row.column_index("tmux_server") >= 0) {
    std::optional<std::string> server;
    opt_text("tmux_server", server);
    r.tmux_server = server.value_or("");
  }
  if (!ok) return std::unexpected(ok.error());
  return r;
}

envelope::AskEnvelope AskRecord::to_envelope() const {
  return envelope::envelope_from_record(fields, source, ask_id, tmux_session, tmux_window_id, window_index,
                                        created_ts, state, answered_option, answered_by, answered_ts,
                                        blocking != 0, resolved_ts);
}

}  // namespace tivra_ask_store
