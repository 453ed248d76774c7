#pragma once
// The reports behind the metrics methods. Each is a blocking call that
// never fails: problems become fields of its answer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "rpc_engine/rpc_error.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::metrics {

using Json = tivra_base::Json;

// ---- this computer ----
Json my_mac();
Json health();
std::optional<double> swap_used_pct(std::string_view swapusage_text);
std::string my_mac_rollup(const Json& payload);

// ---- plan limits ----
struct OAuthToken {
  std::string access_token;
  std::int64_t expires_at_ms = 0;
};
std::optional<OAuthToken> read_claude_oauth_token();
// Reads the token out of the agent's credentials JSON.
std::optional<OAuthToken> oauth_token_from_credentials(std::string_view text);
std::string oauth_usage_url();
Json claude_limits();
Json claude_limits_from_report(const Json& report, std::int64_t now);
Json unavailable_limits(std::int64_t now, std::string_view reason);
std::string claude_limits_rollup(const Json& payload);

// ---- credit probe ----
struct CreditProbeOutput {
  std::string stdout_text;
  int exit_code = 0;
  std::string stderr_text;
};
CreditProbeOutput probe_one_model(const std::string& model, std::chrono::milliseconds deadline);
Json parse_credit_probe(int exit_code, std::string_view out, std::string_view err);
bool credit_limit_hit(std::string_view lower, std::string_view phrase);
std::string format_credit_summary(const Json& models);
// Each model gets `deadline` (20 s for the phone).
Json claude_credits(std::chrono::milliseconds deadline = std::chrono::seconds(20));

// ---- usage from transcripts ----
std::optional<std::filesystem::path> claude_projects_dir();
std::vector<std::filesystem::path> collect_jsonl_files(const std::filesystem::path& root, std::size_t cap);
Json empty_usage_payload(std::int64_t now);
Json claude_usage();

// ---- session context ----
// The transcript of the agent session in that window's pane (its process).
using PaneTranscriptLookup =
    std::function<std::optional<std::filesystem::path>(const tab_title::WindowKey& window, std::int64_t pid)>;
Json session_context_error(std::int64_t window, std::string_view error);
Json session_context_from_jsonl(std::int64_t window, const std::filesystem::path& path);
// Blocking (runs tmux under its own deadline).
Json session_context(const Json& params, const PaneTranscriptLookup& lookup = tab_title::session_jsonl_for_pane);

// ---- local databases ----
Json trends();
Json trends_base_payload(std::optional<std::string> collector_error);
Json alert_trends(const Json& params);

// ---- memory, connectors ----
Json memory_health();
Json memory_not_configured(std::int64_t now, std::string_view reason);
std::string memory_health_rollup(const Json& report);
Json connectors();
Json connector_status(std::string_view name, std::string_view kind, std::string_view source);

// ---- repositories and GitHub ----
std::optional<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args);
std::optional<std::string> git_default_branch(const std::filesystem::path& repo);
Json data_health();
Json data_health_in(const std::optional<std::filesystem::path>& code, std::int64_t now);
Json code_hygiene_in(const std::optional<std::filesystem::path>& code);
Json github_tooling(std::int64_t now);
// Appends the reachability of the GitHub probe URL to the tooling object.
// The one report that can fail: Internal "githubHealth tooling task
// failed: …" when the tool checks themselves break down.
std::expected<Json, RpcError> github_health();
// The probe's (reachable, status): any whole response is reachable with its
// status code; otherwise "timeout", "dns_failed", "connect_failed" or
// "transport_error".
std::pair<bool, std::string> github_reach_outcome(const std::expected<net::HttpResponse, net::TransportError>& resp);
// The same with the tool checks given (tests).
std::expected<Json, RpcError> github_health_with(const std::function<Json(std::int64_t now)>& tooling);

// ---- roll-up ----
Json health_rollup();

}  // namespace rpc_engine::metrics
