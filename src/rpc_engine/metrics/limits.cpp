// "metrics.claudeLimits": the agent plan's usage windows from the
// provider's OAuth usage endpoint, called with the agent's own token.
#include <array>
#include <cmath>

#include "net/http_client.hpp"
#include "platform/agent_credentials.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace rpc_engine::metrics {
namespace {

constexpr std::string_view kNoToken = "Could not read Claude usage limits: OAuth token unavailable.";
constexpr std::string_view kExpired = "OAuth token expired (open Claude Code to refresh).";
constexpr std::string_view kNoData = "Claude usage endpoint returned no data.";
constexpr std::string_view kNoPercentages = "Claude usage endpoint returned no percentages.";

struct Reading {
  std::optional<double> pct;
  Json resets = nullptr;
};

Reading read_window(const Json& report, const char* key) {
  Reading r;
  auto it = report.find(key);
  if (it == report.end() || !it->is_object()) return r;
  auto u = it->find("utilization");
  if (u != it->end() && u->is_number()) {
    const double v = u->get<double>();
    if (std::isfinite(v)) r.pct = std::round(v * 10.0) / 10.0;
  }
  auto resets = it->find("resets_at");
  if (resets != it->end()) r.resets = *resets;
  return r;
}

Json pct_json(const std::optional<double>& pct) { return pct ? real_json(*pct) : Json(nullptr); }

}  // namespace

std::optional<OAuthToken> oauth_token_from_credentials(std::string_view text) {
  auto parsed = tivra_base::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto oauth = parsed->find("claudeAiOauth");
  if (oauth == parsed->end() || !oauth->is_object()) return std::nullopt;
  auto token = oauth->find("accessToken");
  auto expires = oauth->find("expiresAt");
  if (token == oauth->end() || !token->is_string()) return std::nullopt;
  if (expires == oauth->end() || !expires->is_number_integer()) return std::nullopt;
  if (expires->is_number_unsigned() && expires->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return OAuthToken{token->get<std::string>(), expires->get<std::int64_t>()};
}

std::optional<OAuthToken> read_claude_oauth_token() {
  auto text = platform::agent_credentials_json();
  if (!text) return std::nullopt;
  return oauth_token_from_credentials(*text);
}

std::string oauth_usage_url() { return tivra_endpoints::claude_usage_base() + "/api/oauth/usage"; }

Json unavailable_limits(std::int64_t now, std::string_view reason) {
  Json j = Json::object();
  j["available"] = false;
  j["reason"] = std::string(reason);
  for (const char* k : {"five_hour_pct_used", "five_hour_resets", "weekly_pct_used", "weekly_resets",
                        "weekly_opus_pct_used", "weekly_sonnet_pct_used"})
    j[k] = nullptr;
  j["checked_at"] = format_unix_iso8601(now);
  return j;
}

Json claude_limits_from_report(const Json& report, std::int64_t now) {
  if (!report.is_object()) return unavailable_limits(now, kNoData);
  const Reading five = read_window(report, "five_hour");
  const Reading week = read_window(report, "seven_day");
  const Reading opus = read_window(report, "seven_day_opus");
  const Reading sonnet = read_window(report, "seven_day_sonnet");
  const bool available = five.pct.has_value() || week.pct.has_value();
  Json j = Json::object();
  j["available"] = available;
  j["reason"] = available ? Json(nullptr) : Json(std::string(kNoPercentages));
  j["five_hour_pct_used"] = pct_json(five.pct);
  j["five_hour_resets"] = five.resets;
  j["weekly_pct_used"] = pct_json(week.pct);
  j["weekly_resets"] = week.resets;
  j["weekly_opus_pct_used"] = pct_json(opus.pct);
  j["weekly_sonnet_pct_used"] = pct_json(sonnet.pct);
  j["checked_at"] = format_unix_iso8601(now);
  return j;
}

Json claude_limits() {
  const std::int64_t now = now_unix();
  auto token = read_claude_oauth_token();
  if (!token) return unavailable_limits(now, kNoToken);
  if (token->expires_at_ms - now * 1000 < 0) return unavailable_limits(now, kExpired);
  net::HttpRequest req;
  req.url = oauth_usage_url();
  req.headers = {{"Authorization", "Bearer " + token->access_token},
                 {"anthropic-beta", "oauth-2025-04-20"},
                 {"Accept", "application/json"}};
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(10);
  req.no_proxy = true;  // the agent's sign-in token goes to Anthropic only
  auto resp = net::perform(req);
  if (!resp) return unavailable_limits(now, "Could not read Claude usage limits: " + resp.error().message());
  if (resp->status < 200 || resp->status > 299)
    return unavailable_limits(now, "Could not read Claude usage limits: HTTP " + std::to_string(resp->status));
  auto parsed = tivra_base::parse_json(resp->body);
  if (!parsed) return unavailable_limits(now, "malformed response: " + parsed.error().message());
  return claude_limits_from_report(*parsed, now);
}

std::string claude_limits_rollup(const Json& payload) {
  if (!payload.is_object() || payload.value("available", Json(false)) != Json(true)) {
    std::array<std::optional<std::string>, 1> none;
    return rollup(none);
  }
  std::array<std::optional<std::string>, 4> colours;
  const char* keys[] = {"five_hour_pct_used", "weekly_pct_used", "weekly_opus_pct_used", "weekly_sonnet_pct_used"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = payload.find(keys[i]);
    if (it == payload.end() || !it->is_number()) continue;
    const double v = it->get<double>();
    colours[i] = v >= 100 ? "red" : v >= 90 ? "amber" : "green";
  }
  return rollup(colours);
}

}  // namespace rpc_engine::metrics
