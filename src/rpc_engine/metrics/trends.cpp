// "metrics.trends" and "metrics.alertTrends": figures and incidents of the
// local collector's and alert producer's SQLite files, read only.
#include <sys/stat.h>

#include <array>
#include <memory>

#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

#include <sqlite3.h>

namespace rpc_engine::metrics {
namespace {

namespace fs = std::filesystem;
using tivra_ask_store::sqlite::Connection;
using tivra_ask_store::sqlite::SqliteError;
using tivra_ask_store::sqlite::StepResult;

constexpr std::array<const char*, 4> kSeries = {"process_count", "load_avg_1min", "memory_pressure_pct",
                                                "disk_free_pct"};
constexpr std::array<std::pair<const char*, const char*>, 2> kKinds = {
    {{"kill_switch_trip", "kill_switch_trips"}, {"panic", "panics"}}};

// A week holds more rows than the phone is sent (a sample every two
// minutes is 5,040): the rows are thinned evenly across the window, the
// newest always kept, so the chart reaches now. Row k (0 the newest) of n is
// kept when k * limit / n moves to a new whole number: exactly `limit` rows.
#define TIVRA_THINNED(columns, table, key)                                                                        \
  "SELECT " columns " FROM (SELECT " columns ", ROW_NUMBER() OVER (ORDER BY ts DESC) - 1 AS k, COUNT(*) OVER () AS n" \
  " FROM " table " WHERE " key " = ?1 AND ts >= ?2)"                                                                 \
  " WHERE n <= ?3 OR k = 0 OR (k * ?3) / n > ((k - 1) * ?3) / n ORDER BY ts ASC"
constexpr const char* kThinnedSamples = TIVRA_THINNED("ts, value", "samples", "metric");
constexpr const char* kThinnedIncidents = TIVRA_THINNED("ts, label, detail", "events", "kind");
#undef TIVRA_THINNED
constexpr std::int64_t kMaxSamples = 1024;
constexpr std::int64_t kMaxIncidents = 256;

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string limited(std::string text) { return cut_bytes(text, 200); }

// Column readers that refuse a value of another type, as the collector's
// schema promises (a NULL value or label fails the whole report).
std::expected<std::int64_t, SqliteError> int_col(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) != SQLITE_INTEGER)
    return std::unexpected(SqliteError{0, 0, "Invalid column type at index " + std::to_string(i)});
  return sqlite3_column_int64(s, i);
}
std::expected<double, SqliteError> real_col(sqlite3_stmt* s, int i) {
  const int t = sqlite3_column_type(s, i);
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT)
    return std::unexpected(SqliteError{0, 0, "Invalid column type at index " + std::to_string(i)});
  return sqlite3_column_double(s, i);
}
std::expected<std::optional<std::string>, SqliteError> text_col(sqlite3_stmt* s, int i, bool nullable) {
  const int t = sqlite3_column_type(s, i);
  if (t == SQLITE_NULL && nullable) return std::optional<std::string>();
  if (t != SQLITE_TEXT)
    return std::unexpected(SqliteError{0, 0, "Invalid column type at index " + std::to_string(i)});
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::optional<std::string>(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
}

// One prepared query, its rows handed to `row`.
template <class RowFn>
std::expected<void, SqliteError> query(Connection& db, const char* sql, const std::string& key, std::int64_t since,
                                       std::optional<std::int64_t> limit, RowFn row) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.raw(), sql, -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) return std::unexpected(db.last_error(rc));
  int idx = 1;
  if (!key.empty() && (rc = sqlite3_bind_text(raw, idx++, key.c_str(), -1, SQLITE_TRANSIENT)) != SQLITE_OK)
    return std::unexpected(db.last_error(rc));
  if ((rc = sqlite3_bind_int64(raw, idx++, since)) != SQLITE_OK) return std::unexpected(db.last_error(rc));
  if (limit && (rc = sqlite3_bind_int64(raw, idx++, *limit)) != SQLITE_OK) return std::unexpected(db.last_error(rc));
  for (;;) {
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(db.last_error(rc));
    if (auto r = row(raw); !r) return r;
  }
}

std::optional<fs::path> db_path(const char* var, const char* name) {
  if (auto v = tivra_base::env_non_empty(var)) return fs::path(*v);
  if (auto h = tivra_base::env_non_empty("HOME")) return fs::path(*h) / ".claude" / name;
  return std::nullopt;
}

}  // namespace

Json trends_base_payload(std::optional<std::string> collector_error) {
  Json metrics = Json::object();
  for (const char* s : kSeries) metrics[s] = Json::array();
  Json events = Json::object();
  for (const auto& k : kKinds) events[k.second] = Json::array();
  Json j = Json::object();
  j["timestamp"] = format_unix_iso8601(now_unix());
  j["window_hours"] = 168;
  j["metrics"] = std::move(metrics);
  j["events"] = std::move(events);
  j["collector_error"] = collector_error ? Json(*collector_error) : Json(nullptr);
  return j;
}

Json trends() {
  auto path = db_path("TIVRA_SYSTEM_METRICS_DB", "system_metrics.db");
  if (!path)
    return trends_base_payload(
        "system_metrics.db path unresolved (no HOME); collector LaunchAgent may not be installed yet");
  if (!path_exists(*path))
    return trends_base_payload("system_metrics.db not found at " + path_text(*path) +
                               "; collector LaunchAgent may not be installed yet");
  auto db = open_sqlite_ro(*path);
  if (!db) return trends_base_payload(limited("DB open failed: " + db.error().message()));
  const std::int64_t since = now_unix() - 604800;
  Json metrics = Json::object();
  for (const char* series : kSeries) {
    Json rows = Json::array();
    auto r = query(*db, kThinnedSamples, series, since, kMaxSamples, [&](sqlite3_stmt* s) -> std::expected<void, SqliteError> {
                     auto ts = int_col(s, 0);
                     if (!ts) return std::unexpected(ts.error());
                     auto value = real_col(s, 1);
                     if (!value) return std::unexpected(value.error());
                     Json row = Json::object();
                     row["ts"] = format_unix_iso8601(*ts);
                     row["value"] = real_json(*value);
                     rows.push_back(std::move(row));
                     return {};
                   });
    if (!r) return trends_base_payload(limited("DB read failed: " + r.error().message()));
    metrics[series] = std::move(rows);
  }
  Json events = Json::object();
  for (const auto& [kind, key] : kKinds) {
    Json rows = Json::array();
    auto r = query(*db, kThinnedIncidents, kind, since, kMaxIncidents, [&](sqlite3_stmt* s) -> std::expected<void, SqliteError> {
                     auto ts = int_col(s, 0);
                     if (!ts) return std::unexpected(ts.error());
                     auto label = text_col(s, 1, false);
                     if (!label) return std::unexpected(label.error());
                     auto detail = text_col(s, 2, true);
                     if (!detail) return std::unexpected(detail.error());
                     Json row = Json::object();
                     row["ts"] = format_unix_iso8601(*ts);
                     row["label"] = tivra_base::utf8::lossy_decode(**label);
                     row["detail"] = *detail ? Json(tivra_base::utf8::lossy_decode(**detail)) : Json(nullptr);
                     rows.push_back(std::move(row));
                     return {};
                   });
    if (!r) return trends_base_payload(limited("DB read failed: " + r.error().message()));
    events[key] = std::move(rows);
  }
  Json j = Json::object();
  j["timestamp"] = format_unix_iso8601(now_unix());
  j["window_hours"] = 168;
  j["metrics"] = std::move(metrics);
  j["events"] = std::move(events);
  j["collector_error"] = nullptr;
  return j;
}

namespace {

constexpr std::array<const char*, 10> kCounters = {
    "received",          "dropped_load_gate",  "dropped_dedupe",     "dropped_other",         "rate_limited",
    "push_silenced",     "autoinvest_queued",  "autoinvest_refused", "autoinvest_suppressed", "autoinvest_skipped"};

struct AlertWindow {
  const char* name;
  std::int64_t span, width;
};
constexpr std::array<AlertWindow, 3> kAlertWindows = {
    {{"24h", 86400, 3600}, {"7d", 604800, 21600}, {"30d", 2592000, 86400}}};

std::optional<std::size_t> counter_for(std::string_view type, const std::optional<std::string>& payload) {
  static constexpr std::pair<std::string_view, std::size_t> kSimple[] = {
      {"alert.received", 0},    {"alert.rate_limited", 4},   {"alert.push_silenced", 5},  {"autoinvest.queued", 6},
      {"autoinvest.refused", 7}, {"autoinvest.suppressed", 8}, {"autoinvest.skipped", 9}};
  for (const auto& [name, idx] : kSimple)
    if (type == name) return idx;
  if (type != "alert.dropped") return std::nullopt;
  if (!payload || payload->size() > 65536) return 3;
  static constexpr std::array<std::string_view, 1> kReason = {"reason"};
  std::array<std::optional<std::string_view>, 1> raw;
  if (!json_scan::scan_object(*payload, kReason, raw) || !raw[0]) return 3;
  auto reason = json_scan::as_string(*raw[0]);
  if (reason == "load_gate") return 1;
  if (reason == "signature_dedupe" || reason == "failset_dedupe") return 2;
  return 3;
}

Json alert_empty(const AlertWindow& w, std::optional<std::string> error) {
  Json totals = Json::object();
  for (const char* c : kCounters) totals[c] = 0;
  Json j = Json::object();
  j["timestamp"] = format_unix_iso8601(now_unix());
  j["window"] = w.name;
  j["window_hours"] = w.span / 3600;
  j["bucket_seconds"] = w.width;
  j["buckets"] = Json::array();
  j["totals"] = std::move(totals);
  j["events_db_error"] = error ? Json(*error) : Json(nullptr);
  return j;
}

}  // namespace

Json alert_trends(const Json& params) {
  std::string window = "7d";
  if (params.is_object())
    if (auto it = params.find("window"); it != params.end() && it->is_string()) window = it->get<std::string>();
  window = tivra_base::utf8::ascii_lower(window);
  auto path = db_path("TIVRA_EVENTS_DB", "events.db");
  const std::int64_t now = now_unix();
  const AlertWindow* w = nullptr;
  for (const auto& c : kAlertWindows)
    if (window == c.name) w = &c;
  if (!w) {
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = "window must be one of [\"24h\", \"30d\", \"7d\"]";
    return j;
  }
  const std::int64_t since = now - w->span;
  if (!path)
    return alert_empty(*w, "events.db path unresolved (no HOME); the alert producer may not have run on this host yet");
  if (!path_exists(*path)) return alert_empty(*w, "events.db not found; the alert producer may not have run on this host yet");
  const std::int64_t first = since - since % w->width;
  const std::int64_t last = now - now % w->width;
  std::vector<std::array<std::int64_t, 10>> buckets;
  for (std::int64_t start = first; start <= last; start += w->width) buckets.push_back({});
  auto db = open_sqlite_ro(*path);
  if (!db) return alert_empty(*w, limited("DB read failed: " + db.error().message()));
  auto r = query(*db,
                 "SELECT ts, event_type, payload_json FROM events WHERE source = 'alert_pipeline' AND ts >= ?1",
                 "", since, std::nullopt, [&](sqlite3_stmt* s) -> std::expected<void, SqliteError> {
                   if (sqlite3_column_type(s, 0) != SQLITE_INTEGER || sqlite3_column_type(s, 1) != SQLITE_TEXT)
                     return {};
                   const std::int64_t ts = sqlite3_column_int64(s, 0);
                   std::string type(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
                   std::optional<std::string> payload;
                   if (sqlite3_column_type(s, 2) == SQLITE_TEXT)
                     payload = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                                           static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
                   auto counter = counter_for(type, payload);
                   if (!counter) return {};
                   const std::int64_t start = ts - ts % w->width;
                   if (start < first || start > last || (start - first) % w->width != 0) return {};
                   ++buckets[static_cast<std::size_t>((start - first) / w->width)][*counter];
                   return {};
                 });
  if (!r) return alert_empty(*w, limited("DB read failed: " + r.error().message()));
  std::array<std::int64_t, 10> totals{};
  Json out_buckets = Json::array();
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    Json row = Json::object();
    row["ts"] = format_unix_iso8601(first + static_cast<std::int64_t>(b) * w->width);
    for (std::size_t c = 0; c < kCounters.size(); ++c) {
      row[kCounters[c]] = buckets[b][c];
      totals[c] += buckets[b][c];
    }
    out_buckets.push_back(std::move(row));
  }
  Json tot = Json::object();
  for (std::size_t c = 0; c < kCounters.size(); ++c) tot[kCounters[c]] = totals[c];
  Json j = Json::object();
  j["timestamp"] = format_unix_iso8601(now);
  j["window"] = w->name;
  j["window_hours"] = w->span / 3600;
  j["bucket_seconds"] = w->width;
  j["buckets"] = std::move(out_buckets);
  j["totals"] = std::move(tot);
  j["events_db_error"] = nullptr;
  return j;
}

}  // namespace rpc_engine::metrics
