// Trends and alert trends from fixture SQLite files; memory health,
// connectors, the health summary and the roll-up colours with each section
// forced red, amber and green.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fake_http/server.hpp>
#include <fmt/format.h>

#include "connectors/keychain.hpp"
#include "rpc_engine/health/summary.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "test_util.hpp"
#include "tivra_ask_store/sqlite.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/computer_word.hpp"

namespace metrics_test {
namespace {

namespace m = rpc_engine::metrics;
using tivra_ask_store::sqlite::Connection;

Connection make_db(const fs::path& path, const std::string& schema) {
  auto c = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->exec_batch(schema));
  return std::move(*c);
}

TEST(Trends, SeriesEventsAndErrors) {
  TempDir dir;
  const fs::path db = dir.path() / "system_metrics.db";
  ScopedEnv env("TIVRA_SYSTEM_METRICS_DB", db.string());
  Json j = ok("metrics.trends");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"timestamp", "window_hours", "metrics", "events", "collector_error"}));
  EXPECT_EQ(j["collector_error"], "system_metrics.db not found at " + db.string() +
                                      "; collector LaunchAgent may not be installed yet");
  const std::int64_t now = m::now_unix();
  {
    auto c = make_db(db, "CREATE TABLE samples(ts INTEGER, value REAL, metric TEXT);");
    std::string sql = "BEGIN;";
    for (int i = 0; i < 1100; ++i)
      sql += fmt::format("INSERT INTO samples VALUES({}, {}, 'process_count');", now - 600000 + i, i);
    sql += fmt::format("INSERT INTO samples VALUES({}, 1, 'process_count');COMMIT;", now - 700000);
    ASSERT_TRUE(c.exec_batch(sql));
  }
  j = m::trends();
  EXPECT_TRUE(j["collector_error"].get<std::string>().starts_with("DB read failed: ")) << j.dump();
  EXPECT_EQ(j["metrics"]["process_count"], Json::array());
  {
    auto c = Connection::open(db.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec_batch(fmt::format(
        "CREATE TABLE events(ts INTEGER, label TEXT NOT NULL, detail TEXT, kind TEXT);"
        "INSERT INTO events VALUES({0}, 'trip', NULL, 'kill_switch_trip');"
        "INSERT INTO events VALUES({0}, 'boom', 'stack', 'panic');",
        now - 10)));
  }
  j = m::trends();
  EXPECT_TRUE(j["collector_error"].is_null()) << j.dump();
  auto series = j["metrics"]["process_count"];
  ASSERT_EQ(series.size(), 1024u);
  EXPECT_EQ(series[0]["ts"], m::format_unix_iso8601(now - 600000));  // oldest of the window first
  EXPECT_EQ(series[0]["value"], 0.0);
  EXPECT_EQ(series[1023]["value"], 1099.0) << "the newest sample is kept";
  EXPECT_EQ(j["events"]["kill_switch_trips"][0], Json({{"ts", m::format_unix_iso8601(now - 10)}, {"label", "trip"}, {"detail", nullptr}}));
  EXPECT_EQ(j["events"]["panics"][0]["detail"], "stack");
}

// A sample every two minutes for a week, and more incidents than are
// sent: what the phone gets reaches now and spreads evenly over the week.
TEST(Trends, AFullWeekIsThinnedEvenlyUpToNow) {
  TempDir dir;
  const fs::path db = dir.path() / "system_metrics.db";
  ScopedEnv env("TIVRA_SYSTEM_METRICS_DB", db.string());
  const std::int64_t now = m::now_unix();
  {
    auto c = make_db(db, "CREATE TABLE samples(ts INTEGER, value REAL, metric TEXT);"
                         "CREATE TABLE events(ts INTEGER, label TEXT NOT NULL, detail TEXT, kind TEXT);");
    std::string sql = "BEGIN;";
    for (int i = 0; i < 5040; ++i)
      sql += fmt::format("INSERT INTO samples VALUES({}, {}, 'load_avg_1min');", now - 60 - 120 * (5039 - i), i);
    for (int i = 0; i < 300; ++i)
      sql += fmt::format("INSERT INTO events VALUES({}, 'p{}', NULL, 'panic');", now - 600000 + 1000 * i, i);
    ASSERT_TRUE(c.exec_batch(sql + "COMMIT;"));
  }
  Json j = ok("metrics.trends");
  ASSERT_TRUE(j["collector_error"].is_null()) << j["collector_error"];
  const auto& series = j["metrics"]["load_avg_1min"];
  ASSERT_EQ(series.size(), 1024u);
  EXPECT_LE(series[0]["value"].get<double>(), 4.0) << "the week's start is in";
  EXPECT_EQ(series[1023]["ts"], m::format_unix_iso8601(now - 60)) << "the chart reaches now";
  for (std::size_t i = 1; i < series.size(); ++i) {
    const double step = series[i]["value"].get<double>() - series[i - 1]["value"].get<double>();
    EXPECT_TRUE(step >= 4 && step <= 5) << "uneven at " << i << ": " << step;
  }
  const auto& panics = j["events"]["panics"];
  ASSERT_EQ(panics.size(), 256u);
  EXPECT_EQ(panics[255]["label"], "p299");
  EXPECT_EQ(panics[0]["label"], "p0");
}

TEST(Trends, OnlyARegularFileIsOpened) {
  TempDir dir;
  const fs::path pipe = dir.path() / "system_metrics.db";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path events_pipe = dir.path() / "events.db";
  ASSERT_EQ(::mkfifo(events_pipe.c_str(), 0600), 0);
  ScopedEnv env("TIVRA_SYSTEM_METRICS_DB", pipe.string());
  ScopedEnv events("TIVRA_EVENTS_DB", events_pipe.string());
  EXPECT_EQ(ok("metrics.trends")["collector_error"], "DB open failed: not a regular file");
  EXPECT_EQ(ok("metrics.alertTrends")["events_db_error"], "DB read failed: not a regular file");
  ScopedEnv folder("TIVRA_SYSTEM_METRICS_DB", dir.path().string());
  EXPECT_EQ(ok("metrics.trends")["collector_error"], "DB open failed: not a regular file");
}

TEST(AlertTrends, WindowsAndCounters) {
  TempDir dir;
  const fs::path db = dir.path() / "events.db";
  ScopedEnv env("TIVRA_EVENTS_DB", db.string());
  Json j = ok("metrics.alertTrends");
  EXPECT_EQ(j["events_db_error"], "events.db not found; the alert producer may not have run on this host yet");
  EXPECT_EQ(j["buckets"], Json::array());
  Json bad = ok("metrics.alertTrends", Json{{"window", "1w"}});
  EXPECT_EQ(bad, Json::parse(R"({"ok":false,"error":"window must be one of [\"24h\", \"30d\", \"7d\"]"})"));
  EXPECT_EQ(bad["error"].get<std::string>().size(), 42u);
  EXPECT_EQ(ok("metrics.alertTrends", Json{{"window", ""}})["ok"], false);

  const std::int64_t now = m::now_unix();
  const std::string big = R"({"reason":"load_gate","pad":")" + std::string(70000, 'x') + "\"}";
  {
    auto c = make_db(db, "CREATE TABLE events(ts INTEGER, event_type TEXT, payload_json TEXT, source TEXT);");
    std::string sql = fmt::format(
        "INSERT INTO events VALUES({0}, 'alert.received', NULL, 'alert_pipeline');"
        "INSERT INTO events VALUES({0}, 'alert.dropped', '{{\"reason\":\"load_gate\"}}', 'alert_pipeline');"
        "INSERT INTO events VALUES({0}, 'alert.dropped', '{{\"reason\":\"LOAD_GATE\"}}', 'alert_pipeline');"
        "INSERT INTO events VALUES({0}, 'alert.dropped', '{{\"reason\":\"failset_dedupe\"}}', 'alert_pipeline');"
        "INSERT INTO events VALUES({0}, 'alert.dropped', '{1}', 'alert_pipeline');"
        "INSERT INTO events VALUES({0}, 'autoinvest.skipped', NULL, 'alert_pipeline');"
        "INSERT INTO events VALUES({0}, 'alert.received', NULL, 'other');"
        "INSERT INTO events VALUES({2}, 'alert.received', NULL, 'alert_pipeline');"
        "INSERT INTO events VALUES('x', 'alert.received', NULL, 'alert_pipeline');",
        now - 100, big, now - 90000);
    ASSERT_TRUE(c.exec_batch(sql));
  }
  j = ok("metrics.alertTrends", Json{{"window", "24H"}});
  EXPECT_EQ(keys(j), (std::vector<std::string>{"timestamp", "window", "window_hours", "bucket_seconds", "buckets",
                                               "totals", "events_db_error"}));
  EXPECT_EQ(j["window"], "24h");
  EXPECT_EQ(j["buckets"].size(), 25u);
  EXPECT_EQ(j["totals"], Json::parse(R"({"received":1,"dropped_load_gate":1,"dropped_dedupe":1,"dropped_other":2,
      "rate_limited":0,"push_silenced":0,"autoinvest_queued":0,"autoinvest_refused":0,"autoinvest_suppressed":0,
      "autoinvest_skipped":1})"));
  EXPECT_EQ(ok("metrics.alertTrends", Json{{"window", 7}})["buckets"].size(), 29u);
  EXPECT_EQ(m::alert_trends(Json{{"window", "30d"}})["totals"]["received"], 2);
}

TEST(MemoryHealth, TreeStoresAndRollup) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv p("TIVRA_CLAUDE_PROJECTS_DIR", nullptr);
  ScopedEnv md("TIVRA_MEMORY_DIR", nullptr);
  Json j = ok("metrics.memoryHealth");
  EXPECT_EQ(j["configured"], false);
  EXPECT_EQ(j["reason"], "No Claude memory tree is configured on this " TIVRA_COMPUTER ".");
  EXPECT_EQ(m::memory_health_rollup(j), "green");

  const fs::path projects = home.path() / ".claude" / "projects";
  write_file(projects / "-a" / "memory" / "topics" / "a.md", "a");
  write_file(projects / "-a" / "memory" / "topics" / "b.MD", "b");
  write_file(projects / "-a" / "memory" / "topics" / "c.txt", "c");
  write_file(projects / "-b" / "memory" / "old.md", "o");
  fs::last_write_time(projects / "-b" / "memory" / "old.md", fs::file_time_type::clock::now() - std::chrono::hours(48));
  const fs::path chroma = home.path() / "code/memory_server_data/chroma/chroma.sqlite3";
  write_file(chroma, "");
  j = m::memory_health();
  EXPECT_EQ(keys(j), (std::vector<std::string>{"available", "configured", "memory_dir", "topic_count",
                                               "freshest_topic_age_sec", "chroma_reachable", "chroma_size_bytes",
                                               "fts_reachable", "fts_size_bytes", "things_remembered",
                                               "keyword_search_ok", "semantic_search_ok", "memory_size_bytes",
                                               "last_updated_age_sec", "checked_at", "as_of_epoch", "as_of"}));
  EXPECT_EQ(j["memory_dir"], (projects / "-a" / "memory").string());
  EXPECT_EQ(j["topic_count"], 1);
  EXPECT_EQ(j["chroma_reachable"], false);
  EXPECT_EQ(j["chroma_size_bytes"], 0);
  EXPECT_TRUE(j["fts_size_bytes"].is_null());
  EXPECT_EQ(j["memory_size_bytes"], 0);
  EXPECT_EQ(m::memory_health_rollup(j), "red");
  write_file(chroma, "data");
  write_file(home.path() / "code/memory_server_data/fts.db", "fts");
  j = m::memory_health();
  EXPECT_EQ(j["memory_size_bytes"], 7);
  EXPECT_EQ(m::memory_health_rollup(j), "green");
  ScopedEnv file("TIVRA_MEMORY_DIR", chroma.string());
  EXPECT_EQ(m::memory_health()["configured"], false);
}

struct ConnectorEnv {
  TempDir home;
  TempDir bin;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv p{"PATH", bin.path().string()};
};

TEST(Connectors, PresenceOnly) {
  ConnectorEnv env;
  write_file(env.home.path() / "code/pardlet/google_token.json", "");
  write_file(env.home.path() / "code/pardlet/slack_token.json", "{\"t\":1}");
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_OPENAI_API_KEY", "sk-secret-value"));
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_GEMINI_API_KEY", "\n\n"));
  Json j = ok("metrics.connectors");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"available", "connectors", "connected_count", "attention_count",
                                               "not_set_up_count", "checked_at"}));
  EXPECT_EQ(j["connectors"], Json::parse(R"([
      {"name":"google","status":"not_set_up","detail":"Not set up"},
      {"name":"github","status":"not_set_up","detail":"Not signed in"},
      {"name":"slack","status":"connected","detail":"Connected"},
      {"name":"ChatGPT","status":"connected","detail":"Key set"},
      {"name":"Gemini","status":"not_set_up","detail":"Not set up"},
      {"name":"Perplexity","status":"not_set_up","detail":"Not set up"}])"));
  EXPECT_EQ(j["connected_count"], 2);
  EXPECT_EQ(j["attention_count"], 0);
  EXPECT_EQ(j["not_set_up_count"], 4);
  EXPECT_EQ(j.dump().find("sk-secret"), std::string::npos);
}

struct SummaryEnv {
  TempDir home;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv key{"ANTHROPIC_API_KEY", nullptr};
  ScopedEnv a{"TIVRA_BRIDGE_DB_PATH", nullptr};
  ScopedEnv b{"TIVRA_CLAUDE_CREDENTIALS_PATH", nullptr};
  ScopedEnv c{"TIVRA_KILL_SWITCH_PATH", nullptr};
  ScopedEnv d{"CONV_E2EE_FALLBACK_FLAG", nullptr};
  ScopedEnv ask{"TIVRA_KELN_ASK_DB", (home.path() / ".claude" / "asks-keln.sqlite3").string()};
  SummaryEnv() {
    fs::create_directories(home.path() / ".claude");
    EXPECT_TRUE(tivra_ask_store::init_db(home.path() / ".claude" / "asks-keln.sqlite3"));
  }
};

TEST(HealthSummary, States) {
  SummaryEnv env;
  Json j = ok("health.summary");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"ok", "state", "failing", "detail", "since", "e2ee_pipe"}));
  EXPECT_EQ(j["state"], "alert");
  EXPECT_EQ(j["failing"], Json::parse(R"(["Claude access key"])"));
  EXPECT_EQ(j["detail"], Json::parse(R"({"Claude access key":{"since":null,"detail":"no ANTHROPIC_API_KEY env and no Claude credentials file"}})"));

  write_file(env.home.path() / ".claude" / ".credentials.json", "{}");
  j = rpc_engine::health::summary();
  EXPECT_EQ(j["state"], "ok");
  EXPECT_EQ(j["e2ee_pipe"], Json::parse(R"({"status":"ok","since":null})"));
  write_file(env.home.path() / ".claude" / "tivra_e2ee_fallback_active", "");
  j = rpc_engine::health::summary();
  EXPECT_EQ(j["state"], "warn");
  EXPECT_EQ(j["detail"], Json::object());
  write_file(env.home.path() / ".claude" / "kill_switch_tivra", "");
  j = rpc_engine::health::summary();
  EXPECT_EQ(j["state"], "alert");
  EXPECT_EQ(j["e2ee_pipe"]["status"], "fallback_active");
  EXPECT_EQ(j["detail"]["emergency stop switch"]["detail"],
            "kill switch present: " + (env.home.path() / ".claude" / "kill_switch_tivra").string());
  ScopedEnv empty("TIVRA_BRIDGE_DB_PATH", "");
  j = rpc_engine::health::summary();
  EXPECT_EQ(j["detail"]["message storage"]["detail"], "db parent  not writable");
}

// The roll-up with every section forced to a colour.
struct RollupEnv {
  TempDir home;
  TempDir bin;
  fake_http::Server server;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv p{"PATH", bin.path().string()};
  ScopedEnv base{"TIVRA_CLAUDE_USAGE_BASE_URL", server.base_url()};
  ScopedEnv md{"TIVRA_MEMORY_DIR", (home.path() / "memory").string()};
  ScopedEnv chroma{"TIVRA_CHROMA_DB", (home.path() / "chroma.db").string()};
  ScopedEnv fts{"TIVRA_FTS_DB", (home.path() / "fts.db").string()};
  void answer(std::string body) {
    fake_http::Response r{200, std::move(body)};
    server.set_handler([r](const fake_http::Request&) { return r; });
  }
};

TEST(HealthRollup, SectionColours) {
  RollupEnv env;
  // Every section has nothing to judge: all green.
  Json j = ok("metrics.healthRollup");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"cards", "master", "checked_at"}));
  EXPECT_EQ(keys(j["cards"]), (std::vector<std::string>{"claude", "my_mac", "memory", "connectors"}));
  EXPECT_EQ(j["cards"]["claude"], "green");
  EXPECT_EQ(j["cards"]["memory"], "green");
  EXPECT_EQ(j["cards"]["connectors"], "green");

  write_file(env.home.path() / ".claude" / ".credentials.json",
             R"({"claudeAiOauth":{"accessToken":"t","expiresAt":4000000000000}})");
  fs::create_directories(env.home.path() / "memory");
  write_file(env.home.path() / "chroma.db", "x");
  write_file(env.home.path() / "fts.db", "");  // empty store: red
  env.answer(R"({"seven_day":{"utilization":91}})");
  j = ok("metrics.healthRollup");
  EXPECT_EQ(j["cards"]["claude"], "amber");
  EXPECT_EQ(j["cards"]["memory"], "red");
  EXPECT_EQ(j["master"], "red");

  write_file(env.home.path() / "fts.db", "y");
  env.answer(R"({"seven_day":{"utilization":100}})");
  j = m::health_rollup();
  EXPECT_EQ(j["cards"]["claude"], "red");
  EXPECT_EQ(j["cards"]["memory"], "green");
  EXPECT_EQ(j["master"], "red");
  env.answer(R"({"seven_day":{"utilization":10}})");
  j = m::health_rollup();
  EXPECT_EQ(j["cards"]["claude"], "green");
  std::vector<std::optional<std::string>> cards;
  for (const auto& c : j["cards"]) cards.emplace_back(c.get<std::string>());
  EXPECT_EQ(j["master"], m::rollup(cards));
}

}  // namespace
}  // namespace metrics_test
