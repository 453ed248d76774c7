// The method table, the not-available answers, the colours, and this
// computer's figures against /proc.
#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "platform/host_text.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "test_util.hpp"

namespace metrics_test {
namespace {

using rpc_engine::RpcError;
namespace m = rpc_engine::metrics;

// A sandbox where nothing outside answers: empty HOME, no tools on PATH,
// the GitHub probe URL unusable.
struct Sandbox {
  TempDir home;
  TempDir bin;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv p{"PATH", bin.path().string()};
  ScopedEnv gh{"TIVRA_GITHUB_HEALTH_URL", ""};
  ScopedEnv ask{"TIVRA_KELN_ASK_DB", (home.path() / "asks.sqlite3").string()};
};

TEST(MetricsDispatch, EveryTableNameRoutesAndOthersAreMissing) {
  Sandbox sandbox;
  const char* names[] = {"metrics.myMac",        "metrics.health",       "metrics.serviceHealth",
                         "metrics.trends",       "metrics.alertTrends",  "metrics.memoryHealth",
                         "metrics.connectors",   "metrics.dataHealth",   "metrics.codeHygiene",
                         "metrics.githubHealth", "metrics.claudeLimits", "metrics.claudeCredits",
                         "metrics.claudeUsage",  "metrics.sessionContext", "metrics.healthRollup",
                         "metrics.alerts",       "metrics.activity",     "metrics.workHealth",
                         "metrics.infraHealth",  "decisions.feed",       "health.summary"};
  for (const char* name : names) {
    auto r = call(name);
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error().message();
    EXPECT_TRUE(r->is_object()) << name;
  }
  for (const char* name : {"metrics.", "metrics.nope", "metrics.MyMac", "metrics.alerts ", "decisions.feeds"}) {
    auto r = call(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), RpcError::method_not_supported(name));
  }
}

TEST(MetricsDispatch, NotAvailableMetrics) {
  for (const char* metric : {"alerts", "activity", "workHealth", "infraHealth"}) {
    Json j = ok(std::string("metrics.") + metric);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"available", "metric", "reason"}));
    EXPECT_EQ(j["available"], false);
    EXPECT_EQ(j["metric"], metric);
    EXPECT_EQ(j["reason"],
              "This metric reports on the publisher's private infrastructure and is not available on this Tivra "
              "install.");
  }
}

TEST(MetricsDispatch, Rollup) {
  using O = std::optional<std::string>;
  std::vector<O> a{O("amber"), std::nullopt, O("red"), O("amber")};
  EXPECT_EQ(m::rollup(a), "red");
  std::vector<O> b{O("purple")};
  EXPECT_EQ(m::rollup(b), "green");
  EXPECT_EQ(m::rollup({}), "green");
  std::vector<O> c{std::nullopt, O("amber"), O("green")};
  EXPECT_EQ(m::rollup(c), "amber");
}

TEST(MetricsStamps, FormatAndParse) {
  EXPECT_EQ(m::format_unix_iso8601(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(m::format_unix_iso8601(-1), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(m::format_unix_iso8601(951782400), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(m::parse_iso8601_to_unix("2024-05-06T07:08:09.123Z"), 1714979289);
  EXPECT_EQ(m::parse_iso8601_to_unix("2024-05-06T07:08:09+02:00"), 1714979289);
  EXPECT_FALSE(m::parse_iso8601_to_unix("2024-05-06 07:08:09.123Z"));
  EXPECT_FALSE(m::parse_iso8601_to_unix("2024-13-06T07:08:09Z"));
  EXPECT_FALSE(m::parse_iso8601_to_unix("2024-05-06T07:08:0"));  // 18 bytes
  EXPECT_EQ(m::parse_iso8601_to_unix("2024-02-31T00:00:00"), m::parse_iso8601_to_unix("2024-03-02T00:00:00"));
  EXPECT_EQ(m::parse_iso8601_to_unix("2024-05-06T07:08:60"), 1714979280 + 60);
}

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MetricsHost, MyMacAgreesWithProc) {
  Json j = ok("metrics.myMac");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"available", "disk_free_gb", "disk_used_pct", "disk_free_bytes",
                                               "disk_total_bytes", "cpu_load", "cpu_count", "cpu_load_per_core",
                                               "memory_pressure", "ram_used_pct", "ram_used_gb", "ram_total_gb",
                                               "swap_used_pct", "swap_health", "checked_at"}));
  const auto mem = platform::host_text::parse_meminfo(slurp("/proc/meminfo"));
  ASSERT_TRUE(mem.total_kib);
  EXPECT_DOUBLE_EQ(j["ram_total_gb"].get<double>(),
                   m::round_places(static_cast<double>(*mem.total_kib) * 1024 / (1024.0 * 1024 * 1024), 2));
  EXPECT_GE(j["ram_used_pct"].get<double>(), 0.0);
  EXPECT_LE(j["ram_used_pct"].get<double>(), 100.0);
  if (*mem.swap_total_kib == 0) {
    EXPECT_EQ(j["swap_used_pct"], 0.0);
  }
  EXPECT_TRUE(j["memory_pressure"].is_string());
  struct statvfs st {};
  ASSERT_EQ(statvfs(getenv("HOME"), &st), 0);
  EXPECT_EQ(j["disk_total_bytes"].get<std::uint64_t>(), static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
  EXPECT_GE(j["cpu_count"].get<int>(), 1);
  EXPECT_TRUE(j["cpu_load"].is_number());
}

TEST(MetricsHost, MyMacWithoutHomeHasNoDisk) {
  ScopedEnv h("HOME", nullptr);
  Json j = m::my_mac();
  for (const char* k : {"disk_free_gb", "disk_used_pct", "disk_free_bytes", "disk_total_bytes"})
    EXPECT_TRUE(j[k].is_null()) << k;
  EXPECT_TRUE(j["ram_total_gb"].is_number());
}

TEST(MetricsHost, HealthAndServiceHealthAgreeWithProc) {
  Json a = ok("metrics.health");
  Json b = ok("metrics.serviceHealth");
  EXPECT_EQ(keys(a), keys(b));
  EXPECT_EQ(keys(a), (std::vector<std::string>{"ok", "available", "status", "host", "process_count", "load_avg",
                                               "uptime_seconds", "cpu_count", "services", "as_of_epoch", "as_of"}));
  EXPECT_EQ(a["services"], Json::parse(R"([{"name":"tivra-desktop","ok":true}])"));
  EXPECT_EQ(a["host"], "tivra-desktop");
  EXPECT_GT(a["process_count"].get<std::int64_t>(), 0);
  ASSERT_EQ(a["load_avg"].size(), 3u);
  auto btime = platform::host_text::parse_btime(slurp("/proc/stat"));
  ASSERT_TRUE(btime);
  EXPECT_NEAR(a["uptime_seconds"].get<double>(), static_cast<double>(m::now_unix() - *btime), 5.0);
  EXPECT_EQ(a["as_of"], m::format_unix_iso8601(a["as_of_epoch"].get<std::int64_t>()));
}

TEST(MetricsHost, MyMacRollup) {
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"disk_free_gb":2.5,"cpu_load_per_core":0.4,"memory_pressure":"normal"})")),
            "red");
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"disk_free_gb":50,"cpu_load_per_core":null})")), "green");
  EXPECT_EQ(m::my_mac_rollup(Json::object()), "green");
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"disk_free_gb":3})")), "amber");
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"disk_free_gb":20,"cpu_load_per_core":2})")), "green");
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"cpu_load_per_core":4})")), "amber");
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"cpu_load_per_core":4.01})")), "red");
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"memory_pressure":"warn"})")), "amber");
  EXPECT_EQ(m::my_mac_rollup(Json::parse(R"({"memory_pressure":"critical"})")), "red");
}

}  // namespace
}  // namespace metrics_test
