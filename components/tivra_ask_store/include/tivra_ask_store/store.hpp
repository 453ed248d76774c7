#pragma once
// The ask store: one SQLite file shared by the desktop and the hook program.
// Every operation takes its connection from lease_connection (a new one per
// operation, or the thread's kept one where the file is registered with
// KeepOpen); writers hold DB_LOCK for their statements, readers run
// concurrently. Between processes SQLite's file locking (WAL, 5 s busy
// timeout, BEGIN IMMEDIATE where a read decides a write) and the
// conditional updates make each transition happen once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_ask_store/record.hpp"
#include "tivra_ask_store/sqlite.hpp"
#include "tivra_ask_store/store_error.hpp"
#include "tivra_base/json.hpp"

namespace tivra_ask_store {

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// Serialises this process's writers (prepare, create, mark, upgrade, the
// claim's update), so they wait on each other here rather than in SQLite's
// busy handler.
extern std::mutex DB_LOCK;

inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kSchemaUserVersion = 3;

// The column list every read selects, in schema order.
inline constexpr std::string_view kColumns =
    "ask_id, source, tmux_session, tmux_window_id, window_index, gate_key, state, created_ts, fields, "
    "answered_option, answered_by, answered_ts, pushed_ts, push_attempts, recovery_used, push_confirmed, "
    "blocking, consumed_ts, resolved_ts";
// The same with the tmux server's tag, a later column (reads that judge an
// ask by its server; the file must have been prepared by init_db).
inline constexpr std::string_view kColumnsWithServer =
    "ask_id, source, tmux_session, tmux_window_id, window_index, gate_key, state, created_ts, fields, "
    "answered_option, answered_by, answered_ts, pushed_ts, push_attempts, recovery_used, push_confirmed, "
    "blocking, consumed_ts, resolved_ts, tmux_server";

// TIVRA_KELN_ASK_DB when set, else $HOME/.claude/asks-keln.sqlite3
// (relative .claude/asks-keln.sqlite3 without HOME).
std::filesystem::path db_path();

// Opens a connection: creates missing parent folders (0700) and a missing
// file (0600, so its -wal and -shm follow), requires WAL, sets the busy
// timeout, synchronous=FULL and foreign keys.
StoreResult<sqlite::Connection> connect(const std::filesystem::path& path);

// BEGIN IMMEDIATE: the write lock from the start, so what the transaction
// reads cannot change before it writes. Rolled back unless committed.
class Transaction {
 public:
  static StoreResult<Transaction> immediate(sqlite::Connection& db);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  StoreResult<void> commit();

 private:
  explicit Transaction(sqlite::Connection& db);
  sqlite::Connection& db_;
  bool open_ = true;
};

// Schema, migrations of older files, user_version 3. Safe to run repeatedly.
StoreResult<void> init_db(const std::filesystem::path& path);

struct CreateAskResult {
  AskRecord record;
  bool created = false;  // false: an existing pending ask of the window and gate key
  // A pending ask of the same window id and gate key posted under an
  // earlier tmux server, resolved without an answer to make room for this
  // one (its card should leave the phone).
  std::optional<AskRecord> superseded;
};

// An ask left pending under another tmux server is no ask of the window
// that now has its id: given the server of a new post, the pending ask
// `existing` is of an earlier server when both name their servers and they
// differ, or when it names none and was created (to the second) before the
// new server started.
bool pending_ask_is_of_earlier_server(const AskRecord& existing, std::string_view server);

// `tmux_server`: the tag of the server the window is on, empty when unknown.
// `work_folder`: the folder the asked action runs in, as its poster names it
// (a claim that names its window and folder takes only an approval posted
// for both); empty when the poster did not say.
// A pending ask of the same window id and gate key is handed back unchanged,
// unless it is of an earlier server: then it is resolved and this one made.
StoreResult<CreateAskResult> create_ask(const std::filesystem::path& path, std::string_view source,
                                        std::string_view tmux_session, std::string_view tmux_window_id,
                                        std::int64_t window_index, std::string_view gate_key,
                                        const tivra_base::Json& fields,
                                        std::optional<std::string> created_ts, bool blocking,
                                        std::string_view tmux_server = {}, std::string_view work_folder = {});

StoreResult<std::optional<AskRecord>> get_ask(const std::filesystem::path& path, std::string_view ask_id);

// True when this call claimed the ask's single push.
StoreResult<bool> mark_pushed(const std::filesystem::path& path, std::string_view ask_id,
                              std::optional<std::string> pushed_ts = std::nullopt);

// Gives a claimed push back after a failed send and counts the attempt, so
// a later caller can push again (at most 3 attempts in all). True when a
// claimed push was released.
StoreResult<bool> release_push_claim(const std::filesystem::path& path, std::string_view ask_id);

// Pending → answered; true when this call moved it.
StoreResult<bool> mark_answered(const std::filesystem::path& path, std::string_view ask_id,
                                std::int64_t answered_option, std::string_view answered_by,
                                std::optional<std::string> answered_ts = std::nullopt);

// Sets the resolution time of a row that has none (a "discuss" tap).
StoreResult<bool> mark_resolved_no_answer(const std::filesystem::path& path, std::string_view ask_id,
                                          std::optional<std::string> resolved_ts = std::nullopt);

// Replaces the card of a pending ask not yet upgraded.
StoreResult<bool> upgrade_card_fields(const std::filesystem::path& path, std::string_view ask_id,
                                      const tivra_base::Json& fields);

// One result row of a SELECT with kColumns.
sqlite::Result<AskRecord> row_to_record(const sqlite::Statement& row);

}  // namespace tivra_ask_store
