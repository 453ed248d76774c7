#include "tivra_ask_store/gone_windows.hpp"

#include "iso_seconds.hpp"
#include "tivra_ask_store/connections.hpp"
#include "tivra_vocab/time.hpp"

namespace tivra_ask_store {

namespace fs = std::filesystem;

StoreResult<std::set<std::string>> servers_of_pending_asks(const fs::path& path) {
  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  auto stmt = lease->get().prepare_cached(
      "SELECT DISTINCT tmux_server FROM asks WHERE state = 'pending' AND resolved_ts IS NULL AND tmux_server != ''");
  if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
  std::set<std::string> servers;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(StoreError::sqlite(step.error()));
    if (*step == sqlite::StepResult::Done) break;
    auto server = stmt->get_text("tmux_server");
    if (!server) return std::unexpected(StoreError::sqlite(server.error()));
    servers.insert(std::move(*server));
  }
  stmt->reset();
  return servers;
}

StoreResult<std::vector<AskRecord>> resolve_asks_of_gone_windows(const fs::path& path, const ServerWindows& windows,
                                                                 const std::set<std::string>& stopped_servers) {
  std::vector<AskRecord> resolved;
  const auto listed_at = detail::iso_seconds(windows.listed_at);
  if (windows.server.empty() || !listed_at) return resolved;

  auto lease = lease_connection(path);
  if (!lease) return std::unexpected(lease.error());
  sqlite::Connection& db = lease->get();
  std::lock_guard lock(DB_LOCK);
  // What is read decides what is written: one step under the write lock,
  // so a tap or a claim in either program lands before or after, never
  // between.
  auto tx = Transaction::immediate(db);
  if (!tx) return std::unexpected(tx.error());

  std::vector<AskRecord> gone;
  {
    auto stmt = db.prepare_cached("SELECT " + std::string(kColumnsWithServer) +
                                  " FROM asks WHERE state = 'pending' AND resolved_ts IS NULL AND tmux_server != ''");
    if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
    while (true) {
      auto step = stmt->step();
      if (!step) return std::unexpected(StoreError::sqlite(step.error()));
      if (*step == sqlite::StepResult::Done) break;
      auto rec = row_to_record(*stmt);
      if (!rec) return std::unexpected(StoreError::sqlite(rec.error()));
      const bool of_listed = rec->tmux_server == windows.server;
      if (!of_listed && !stopped_servers.contains(rec->tmux_server)) continue;
      if (of_listed && windows.ids.contains(rec->tmux_window_id)) continue;
      const auto created = detail::iso_seconds(rec->created_ts);
      if (!created || *created >= *listed_at) continue;
      gone.push_back(std::move(*rec));
    }
    stmt->reset();
  }

  const std::string now = tivra_vocab::now_iso();
  for (AskRecord& rec : gone) {
    auto update = db.prepare_cached(
        "UPDATE asks SET state = 'resolved', resolved_ts = ?1 WHERE ask_id = ?2 AND state = 'pending' AND "
        "resolved_ts IS NULL");
    if (!update) return std::unexpected(StoreError::sqlite(update.error()));
    sqlite::Result<void> bound = update->bind_text(1, now);
    if (bound) bound = update->bind_text(2, rec.ask_id);
    if (!bound) return std::unexpected(StoreError::sqlite(bound.error()));
    auto step = update->step();
    if (!step) return std::unexpected(StoreError::sqlite(step.error()));
    if (db.changes() != 1) continue;
    rec.state = "resolved";
    rec.resolved_ts = now;
    resolved.push_back(std::move(rec));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return resolved;
}

}  // namespace tivra_ask_store
