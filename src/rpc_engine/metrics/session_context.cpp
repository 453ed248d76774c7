// "metrics.sessionContext": how full the context window of the agent
// session in one tmux window is, from the latest usage record of its
// transcript.
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "rpc_engine/tab_title/transcript_follow.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::metrics {
namespace {

namespace fs = std::filesystem;

struct Limit {
  std::string_view prefix;
  std::int64_t tokens;
};
constexpr std::int64_t kStandardWindow = 200000;
constexpr std::int64_t kLargeWindow = 1000000;
constexpr std::array<Limit, 4> kLimits = {{{"claude-opus-4-7", kLargeWindow},
                                           {"claude-opus-4-6", kStandardWindow},
                                           {"claude-sonnet-4-6", kStandardWindow},
                                           {"claude-haiku-4-5", kStandardWindow}}};

// The model's context window. A model's usual window is the table's; a
// session that holds more than that runs with the larger window the same
// model is offered with (a "[1m]" size tag, a beta), so its share is of
// that window, never over 100 % of one it fits in.
std::int64_t context_window(std::string_view model, std::int64_t tokens) {
  std::int64_t window = kStandardWindow;
  for (const auto& l : kLimits)
    if (model.starts_with(l.prefix)) {
      window = l.tokens;
      break;
    }
  if (tivra_base::utf8::ascii_lower(model).find("[1m]") != std::string::npos) window = kLargeWindow;
  if (tokens > window) window = kLargeWindow;
  return window;
}

std::int64_t window_param(const Json& params) {
  if (!params.is_object()) return 0;
  auto it = params.find("window");
  if (it == params.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return it->get<std::int64_t>();
  }
  if (it->is_string()) return parse_i64(tivra_base::utf8::trim(it->get_ref<const std::string&>())).value_or(0);
  return 0;
}

Json no_usage(std::int64_t window, const fs::path& path, std::string_view error) {
  Json j = session_context_error(window, error);
  j["jsonl"] = path_text(path);
  return j;
}

struct Found {
  std::int64_t tokens = 0;
  std::string model;
  bool any = false;
};

}  // namespace

Json session_context_error(std::int64_t window, std::string_view error) {
  Json j = Json::object();
  j["window"] = window;
  j["found"] = false;
  j["error"] = std::string(error);
  return j;
}

Json session_context_from_jsonl(std::int64_t window, const fs::path& path) {
  // The transcript is followed by its place: the latest usage record is
  // known however much tool output came after it, and a call reads only
  // what was appended since the last one.
  const auto facts = tab_title::follow_transcript(path);
  if (!facts || !facts->usage.found) return no_usage(window, path, "JSONL has no assistant turn with usage yet");
  const Found found{facts->usage.tokens, facts->usage.model, true};
  const std::int64_t limit = context_window(found.model, found.tokens);
  const double pct = std::round(static_cast<double>(found.tokens) / static_cast<double>(limit) * 100.0 * 100.0) / 100.0;
  Json j = Json::object();
  j["window"] = window;
  j["found"] = true;
  j["tokens_used"] = found.tokens;
  j["tokens_limit"] = limit;
  j["pct_used"] = real_json(pct);
  j["model"] = found.model;
  j["session_id"] = tivra_base::utf8::is_valid(path.stem().native()) ? path.stem().native() : std::string();
  return j;
}

Json session_context(const Json& params, const PaneTranscriptLookup& lookup) {
  const std::int64_t window = window_param(params);
  if (window < 1) return session_context_error(window, "window must be >= 1");
  const std::string target = terminal::window_slot_target(terminal::session(), window);
  const std::string shown = terminal::window_target(terminal::session(), window);
  // tmux answers a target whose window does not exist with the current
  // pane instead of an error, so the window index comes back too and must
  // be the one asked for: another window's context would be a wrong answer.
  // The window's id and server name its session in the hook's map: the
  // folder's newest transcript may be another tab's.
  const std::string format =
      "#{window_index} #{pane_pid} #{window_id} " + std::string(tivra_base::tmux_server::kTagFormat);
  auto ran = terminal::run_tmux_blocking({"display-message", "-p", "-t", target, "-F", format});
  if (!ran) return session_context_error(window, "tmux query failed");
  if (!ran->success()) return session_context_error(window, "no tmux pane for " + shown);
  const std::string out = ran->stdout_text();
  std::vector<std::string_view> fields;
  for (std::string_view rest = tivra_base::utf8::trim(out); !rest.empty();) {
    const auto space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : tivra_base::utf8::trim(rest.substr(space + 1));
  }
  if (fields.size() < 2 || parse_i64(fields[0]) != window)
    return session_context_error(window, "no tmux pane for " + shown);
  auto pid = parse_i64(fields[1]);
  if (!pid) return session_context_error(window, "tmux returned non-integer pane_pid");
  if (*pid < 1) return session_context_error(window, "tmux returned non-positive pane_pid");
  tab_title::WindowKey key;
  if (fields.size() >= 4 && fields[2].starts_with('@')) {
    key.id = std::string(fields[2]);
    key.server = tivra_base::tmux_server::tag_of(fields[3]);
  }
  auto path = lookup(key, *pid);
  if (!path) return session_context_error(window, "no Claude session JSONL for this window yet");
  return session_context_from_jsonl(window, *path);
}

}  // namespace rpc_engine::metrics
