#include <exception>
#include <functional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rpc_engine/decisions/feed.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"

namespace rpc_engine::metrics {
namespace asio = boost::asio;

namespace {

using Job = std::function<ReportResult()>;

constexpr std::string_view kNotAvailableReason =
    "This metric reports on the publisher's private infrastructure and is not available on this Tivra install.";

int rank(const std::string& colour) {
  if (colour == "red") return 2;
  if (colour == "amber") return 1;
  return 0;
}

asio::awaitable<ReportResult> run_job(Job job) { co_return job(); }

// Runs the report on the blocking pool and waits for it. A report that
// throws (none should) fails the call instead of the process.
asio::awaitable<ReportResult> on_pool(asio::any_io_executor pool, Job job) {
  try {
    auto task = run_job(std::move(job));
    co_return co_await asio::co_spawn(pool, std::move(task), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(RpcError::internal(std::string("metrics computation task failed: ") + e.what()));
  } catch (...) {
    co_return std::unexpected(RpcError::internal("metrics computation task failed: unknown failure"));
  }
}

// The table. Every report, also the ones the phone's original design ran
// on the serving task, goes to the blocking pool: they start tools, read
// files and wait for HTTP, and the relay runtime's threads must stay free
// for pings and other requests.
std::optional<Job> job_for(const std::string& method, const Json& params) {
  static const std::pair<std::string_view, Json (*)()> kPlain[] = {
      {"metrics.myMac", my_mac},
      {"metrics.health", health},
      {"metrics.serviceHealth", health},
      {"metrics.trends", trends},
      {"metrics.memoryHealth", memory_health},
      {"metrics.connectors", connectors},
      {"metrics.dataHealth", data_health},
      {"metrics.claudeLimits", claude_limits},
      {"metrics.claudeUsage", claude_usage},
      {"metrics.healthRollup", health_rollup},
  };
  for (const auto& [name, fn] : kPlain)
    if (method == name) return Job([fn] { return ReportResult(fn()); });
  if (method == "metrics.githubHealth") return Job([] { return github_health(); });
  if (method == "metrics.codeHygiene") return Job([] { return ReportResult(code_hygiene_in(code_dir())); });
  if (method == "metrics.claudeCredits") return Job([] { return ReportResult(claude_credits()); });
  if (method == "metrics.alertTrends") return Job([params] { return ReportResult(alert_trends(params)); });
  if (method == "metrics.sessionContext") return Job([params] { return ReportResult(session_context(params)); });
  if (method == "decisions.feed") return Job([params] { return ReportResult(decisions::feed(params)); });
  for (std::string_view metric : {"alerts", "activity", "workHealth", "infraHealth"})
    if (method.size() == 8 + metric.size() && method.starts_with("metrics.") && method.ends_with(metric)) {
      std::string name(metric);
      return Job([name] { return ReportResult(not_available(name)); });
    }
  return std::nullopt;
}

}  // namespace

std::string rollup(std::span<const std::optional<std::string>> colours) {
  std::string current = "green";
  for (const auto& c : colours) {
    if (!c) continue;
    if (rank(*c) > rank(current)) current = *c;
  }
  return current;
}

Json not_available(std::string_view metric) {
  Json j = Json::object();
  j["available"] = false;
  j["metric"] = std::string(metric);
  j["reason"] = std::string(kNotAvailableReason);
  return j;
}

asio::awaitable<ReportResult> dispatch(std::string method, Json params, asio::any_io_executor blocking) {
  auto job = job_for(method, params);
  if (!job) co_return std::unexpected(RpcError::method_not_supported(std::move(method)));
  co_return co_await on_pool(std::move(blocking), std::move(*job));
}

}  // namespace rpc_engine::metrics
