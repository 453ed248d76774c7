#include "tivra_ask_store/prompt_lookup.hpp"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "tivra_ask_store/connections.hpp"
#include "tivra_ask_store/envelope.hpp"

namespace tivra_ask_store {

namespace fs = std::filesystem;

namespace {

// `ids_sql` selects ask_id alone, in the order the first match wins.
StoreResult<std::optional<AskRecord>> find_by_prompt(const fs::path& path, std::string_view ids_sql,
                                                     std::int64_t prompt_id) {
  std::optional<std::string> found;
  {
    auto lease = lease_connection(path);
    if (!lease) return std::unexpected(lease.error());
    auto stmt = lease->get().prepare_cached(ids_sql);
    if (!stmt) return std::unexpected(StoreError::sqlite(stmt.error()));
    while (!found) {
      auto step = stmt->step();
      if (!step) return std::unexpected(StoreError::sqlite(step.error()));
      if (*step == sqlite::StepResult::Done) break;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
      if (!text) continue;
      const std::string_view id(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), 0)));
      if (envelope::v1_prompt_id_for_window(id) == prompt_id) found.emplace(id);
    }
    stmt->reset();
  }
  if (!found) return std::optional<AskRecord>{};
  // The ask may have moved on since: its caller's guarded update decides.
  return get_ask(path, *found);
}

}  // namespace

StoreResult<std::optional<AskRecord>> find_pending_blocking_by_prompt(const fs::path& path, std::int64_t prompt_id) {
  return find_by_prompt(path,
                        "SELECT ask_id FROM asks WHERE state = 'pending' AND blocking = 1 AND resolved_ts IS NULL "
                        "ORDER BY created_ts DESC, rowid DESC",
                        prompt_id);
}

StoreResult<std::optional<AskRecord>> find_answered_blocking_by_prompt(const fs::path& path, std::int64_t prompt_id) {
  return find_by_prompt(path,
                        "SELECT ask_id FROM asks WHERE state = 'answered' AND blocking = 1 "
                        "ORDER BY answered_ts DESC, rowid DESC",
                        prompt_id);
}

}  // namespace tivra_ask_store
