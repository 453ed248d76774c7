#include "tivra_ask_store/queries.hpp"

#include <sqlite3.h>

#include <variant>

#include "private_files.hpp"
#include "tivra_ask_store/connections.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_vocab/time.hpp"

namespace tivra_ask_store {

namespace fs = std::filesystem;
using sqlite::StepResult;

HealthProbeCache HEALTH_PROBE_CACHE;

namespace {


std::string select_sql(std::string_view rest) { return "SELECT " + std::string(kColumns) + " FROM asks " + std::string(rest); }

// Reads every row of a prepared statement; the first unreadable row fails the whole read.
StoreResult<std::vector<AskRecord>> collect(sqlite::Statement& stmt) {
  std::vector<AskRecord> out;
  while (true) {
    auto step = stmt.step();
    if (!step) return std::unexpected(StoreError::sqlite(step.error()));
    if (*step == StepResult::Done) break;
    auto rec = row_to_record(stmt);
    if (!rec) return std::unexpected(StoreError::sqlite(rec.error()));
    out.push_back(std::move(*rec));
  }
  stmt.reset();
  return out;
}

struct Bind {
  std::variant<std::int64_t, std::string_view> value;
};

StoreResult<std::vector<AskRecord>> query(sqlite::Connection& db, std::string_view sql,
                                          const std::vector<Bind>& binds) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
  int index = 0;
  for (const Bind& b : binds) {
    ++index;
    auto r = std::holds_alternative<std::int64_t>(b.value) ? stmt->bind_int(index, std::get<std::int64_t>(b.value))
                                                           : stmt->bind_text(index, std::get<std::string_view>(b.value));
    if (!r) return std::unexpected(StoreError::sqlite(r.error()));
  }
  return collect(*stmt);
}

StoreResult<std::vector<AskRecord>> query(const fs::path& path, std::string_view sql,
                                          const std::vector<Bind>& binds) {
  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  return query(lease->get(), sql, binds);
}

// An approval is claimable from its tap until kApprovalClaimSeconds later;
// an answer time the store cannot read counts as long past.
bool answered_within_claim_bound(const AskRecord& record, double now) {
  const auto answered = record.answered_ts ? tivra_vocab::unix_from_iso(*record.answered_ts) : std::nullopt;
  return answered && now - *answered <= kApprovalClaimSeconds;
}

}  // namespace

std::string_view ClaimOutcome::verdict() const {
  switch (kind) {
    case Kind::Approved: return "approved";
    case Kind::Denied: return "denied";
    case Kind::Pending: return "pending";
    case Kind::None: break;
  }
  return "none";
}

StoreResult<std::vector<AskRecord>> list_pending(const fs::path& path, std::int64_t limit,
                                                 std::optional<std::int64_t> window_index) {
  if (window_index)
    return query(path,
                 select_sql("WHERE state = 'pending' AND resolved_ts IS NULL AND window_index = ?1 "
                            "ORDER BY created_ts DESC, rowid DESC LIMIT ?2"),
                 {{*window_index}, {limit}});
  return query(path,
               select_sql("WHERE state = 'pending' AND resolved_ts IS NULL ORDER BY created_ts DESC, rowid DESC "
                          "LIMIT ?1"),
               {{limit}});
}

StoreResult<std::vector<AskRecord>> list_resolved(const fs::path& path, std::int64_t limit) {
  return query(path,
               select_sql("WHERE state != 'pending' ORDER BY COALESCE(resolved_ts, answered_ts, created_ts) DESC "
                          "LIMIT ?1"),
               {{limit}});
}

StoreResult<std::vector<AskRecord>> read_for_feed(const fs::path& path, std::int64_t limit) {
  return query(path, select_sql("ORDER BY COALESCE(answered_ts, created_ts) DESC LIMIT ?1"), {{limit}});
}

StoreResult<std::vector<AskRecord>> find_pending_blocking(const fs::path& path, std::int64_t limit) {
  return query(path,
               select_sql("WHERE state = 'pending' AND blocking = 1 AND resolved_ts IS NULL "
                          "ORDER BY created_ts DESC, rowid DESC LIMIT ?1"),
               {{limit}});
}

StoreResult<std::vector<AskRecord>> find_answered_blocking(const fs::path& path, std::int64_t limit) {
  return query(path,
               select_sql("WHERE state = 'answered' AND blocking = 1 ORDER BY answered_ts DESC, rowid DESC LIMIT ?1"),
               {{limit}});
}

StoreResult<std::optional<AskRecord>> find_pending_for_window(const fs::path& path, std::string_view tmux_window_id) {
  auto rows = query(path,
                    "SELECT " + std::string(kColumnsWithServer) +
                        " FROM asks WHERE tmux_window_id = ?1 AND state = 'pending' "
                        "ORDER BY created_ts DESC, rowid DESC LIMIT 1",
                    {{tmux_window_id}});
  // A file no init_db of this version has prepared yet lacks the column.
  if (!rows)
    rows = query(path,
                 select_sql("WHERE tmux_window_id = ?1 AND state = 'pending' "
                            "ORDER BY created_ts DESC, rowid DESC LIMIT 1"),
                 {{tmux_window_id}});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<AskRecord>{};
  return std::optional<AskRecord>(std::move(rows->front()));
}

std::optional<std::string> answered_role(const AskRecord& record) {
  if (!record.answered_option) return std::nullopt;
  const auto* options = json_fields::array_member(record.fields, "options");
  if (!options) return std::nullopt;
  for (const auto& item : *options) {
    if (!item.is_object()) continue;
    auto number = json_fields::i64_member(item, "number");
    if (!number || *number != *record.answered_option) continue;
    return json_fields::string_member(item, "role");
  }
  return std::nullopt;
}

StoreResult<ClaimOutcome> claim_approval(const fs::path& path, std::string_view gate_key, std::optional<double> now,
                                         const std::optional<ClaimScope>& scope) {
  double when = now ? *now : tivra_vocab::now_unix();
  if (!now && when < 0) when = 0;

  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  sqlite::Connection& db = lease->get();

  // A scoped claim sees only the asks of its window and folder. An unscoped
  // one names no later column, so it reads any file as it stands.
  std::string scoped;
  std::vector<Bind> keyed{{gate_key}};
  if (scope && scope->window_untold) {
    scoped = " AND work_folder = ?2";
    keyed.push_back({scope->work_folder});
  } else if (scope) {
    scoped = " AND tmux_window_id = ?2 AND tmux_server = ?3 AND work_folder = ?4";
    keyed.insert(keyed.end(), {{scope->tmux_window_id}, {scope->tmux_server}, {scope->work_folder}});
  }
  // Answers older than the bound are left out by their text (the store's
  // form sorts as the times do; the cut-off is rounded down) before each
  // is checked exactly.
  const std::string cutoff = tivra_vocab::iso_from_unix(when - kApprovalClaimSeconds);
  std::vector<Bind> candidate_binds = keyed;
  candidate_binds.push_back({cutoff});
  const std::string cutoff_param = "?" + std::to_string(candidate_binds.size());

  // The candidates are read without any lock (readers run side by side);
  // only consuming one takes the write lock, and the update's own
  // condition decides which of several claimants, in any process, wins.
  auto answered = query(db,
                        select_sql("WHERE gate_key = ?1 AND state = 'answered' AND blocking = 1 AND consumed_ts IS NULL" +
                                   scoped + " AND answered_ts >= " + cutoff_param +
                                   " ORDER BY answered_ts DESC, rowid DESC"),
                        candidate_binds);
  if (!answered) return std::unexpected(answered.error());

  std::vector<const AskRecord*> approvals;
  for (const AskRecord& rec : *answered) {
    // A claim from a window that could not be told takes no approval.
    if (scope && scope->window_untold) break;
    auto role = answered_role(rec);
    if (role && (*role == "approve" || *role == "approve_always") && answered_within_claim_bound(rec, when))
      approvals.push_back(&rec);
  }
  if (!approvals.empty()) {
    std::lock_guard lock(DB_LOCK);
    auto tx = Transaction::immediate(db);
    if (!tx) return std::unexpected(tx.error());
    const std::string resolved = tivra_vocab::iso_from_unix(when);
    for (const AskRecord* rec : approvals) {
      auto update =
          db.prepare_cached("UPDATE asks SET consumed_ts = ?1, resolved_ts = ?2 WHERE ask_id = ?3 AND consumed_ts IS NULL");
      if (!update) return std::unexpected(StoreError::sqlite(update.error()));
      sqlite::Result<void> bound = update->bind_double(1, when);
      if (bound) bound = update->bind_text(2, resolved);
      if (bound) bound = update->bind_text(3, rec->ask_id);
      if (!bound) return std::unexpected(StoreError::sqlite(bound.error()));
      auto step = update->step();
      if (!step) return std::unexpected(StoreError::sqlite(step.error()));
      if (db.changes() == 1) {
        if (auto done = tx->commit(); !done) return std::unexpected(done.error());
        return ClaimOutcome::approved(rec->ask_id);
      }
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  }

  auto newest = query(db, select_sql("WHERE gate_key = ?1" + scoped + " ORDER BY created_ts DESC, rowid DESC LIMIT 1"),
                      keyed);
  if (!newest) return std::unexpected(newest.error());
  if (newest->empty()) return ClaimOutcome::none();
  const AskRecord& top = newest->front();
  if (top.state == "pending") return ClaimOutcome::pending(top.ask_id);
  // A No stands while the agent would still be retrying; past that the
  // same call goes to the owner again, never to a reviewer.
  if (top.state == "answered" && answered_role(top) == std::optional<std::string>("deny"))
    return answered_within_claim_bound(top, when) ? ClaimOutcome::denied(top.ask_id)
                                                  : ClaimOutcome::none_after_denial(top.ask_id);
  // A card put aside without an answer (a Discuss tap) is no yes: the
  // owner was shown this very call and has yet to decide it.
  if (top.state == "resolved") return ClaimOutcome::none_after_denial(top.ask_id);
  return ClaimOutcome::none();
}

bool probe_health(const fs::path& path) {
  // Never creates the folder; a missing file is created private, as connect does.
  std::error_code ec;
  if (detail::is_plain_file_path(path) && (!path.has_parent_path() || fs::is_directory(path.parent_path(), ec)))
    detail::precreate_private_file(path);
  auto db = sqlite::Connection::open(path.string(),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return false;
  db->set_busy_timeout_ms(kBusyTimeoutMs);
  auto stmt = db->prepare("SELECT 1");
  if (!stmt) return false;
  auto step = stmt->step();
  return step && *step == StepResult::Row;
}

bool is_healthy() {
  auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(HEALTH_PROBE_CACHE.mutex);
    if (HEALTH_PROBE_CACHE.last &&
        std::chrono::duration_cast<std::chrono::seconds>(started - HEALTH_PROBE_CACHE.last->started).count() <= 4)
      return HEALTH_PROBE_CACHE.last->healthy;
  }
  bool healthy = probe_health(db_path());
  std::lock_guard lock(HEALTH_PROBE_CACHE.mutex);
  HEALTH_PROBE_CACHE.last = HealthProbe{started, healthy};
  return healthy;
}

}  // namespace tivra_ask_store
