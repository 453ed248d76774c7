// "metrics.githubHealth" (git and gh tooling, the gh sign-in, GitHub's API
// reachability) and "metrics.healthRollup" (one colour per section).
#include <array>
#include <future>

#include "net/http_client.hpp"
#include "rpc_engine/metrics/metrics.hpp"
#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace rpc_engine::metrics {
namespace {

template <class Fn>
void for_each_trimmed_line(std::string_view text, Fn fn) {
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(tivra_base::utf8::trim(line))) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

std::string_view first_word(std::string_view s) {
  auto start = s.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  s.remove_prefix(start);
  return s.substr(0, s.find_first_of(" \t\r\n\f\v"));
}

// The text after the first occurrence of `word`, up to a second one.
std::optional<std::string_view> after(std::string_view line, std::string_view word) {
  auto at = line.find(word);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + word.size());
  if (auto again = rest.find(word); again != std::string_view::npos) rest = rest.substr(0, again);
  return rest;
}

std::optional<std::string> gh_account(std::string_view text) {
  std::optional<std::string> account;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (auto rest = after(line, "account ")) {
      auto w = first_word(*rest);
      if (!w.empty()) {
        account = std::string(w);
        return true;
      }
    }
    if (auto rest = after(line, " as ")) {
      std::string_view w = first_word(*rest);
      while (!w.empty() && w.back() == '(') w.remove_suffix(1);
      w = tivra_base::utf8::trim(w);
      if (!w.empty()) {
        account = std::string(w);
        return true;
      }
    }
    return false;
  });
  return account;
}

std::optional<std::string> gh_detail(std::string_view text) {
  std::optional<std::string> detail;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (line.empty()) return false;
    if (line.starts_with("\u2713") || line.find("Logged in") != std::string_view::npos) {
      detail = std::string(tivra_base::utf8::take_chars(line, 120));
      return true;
    }
    return false;
  });
  return detail;
}

std::pair<bool, std::string> reach(const std::string& url) {
  net::HttpRequest req;
  req.url = url;
  req.total_timeout = std::chrono::seconds(4);
  req.connect_timeout = std::chrono::seconds(4);
  req.body_cap = 0;
  req.user_agent = "tivra-desktop";
  return github_reach_outcome(net::perform(req));
}

}  // namespace

std::pair<bool, std::string> github_reach_outcome(const std::expected<net::HttpResponse, net::TransportError>& resp) {
  // Only a whole response counts: a head whose body never came whole is a
  // transfer that failed, whatever its status said.
  if (resp) return {true, std::to_string(resp->status)};
  switch (resp.error().kind) {
    case net::TransportKind::Timeout:
      return {false, "timeout"};
    case net::TransportKind::Resolve:
      // No address for the name: the network (or its name service) is
      // down before any connection is tried.
      return {false, "dns_failed"};
    case net::TransportKind::Connect:
      return {false, "connect_failed"};
    default:
      return {false, "transport_error"};
  }
}

Json github_tooling(std::int64_t now) {
  Json j = Json::object();
  j["available"] = true;
  auto git_v = run_probe("git");
  j["git_installed"] = git_v.has_value();
  j["git_version"] = git_v ? Json(*git_v) : Json(nullptr);
  std::optional<std::string> gh_v;
  if (auto out = run_probe("gh")) {
    std::string first(tivra_base::utf8::trim(std::string_view(*out).substr(0, out->find('\n'))));
    if (!first.empty()) gh_v = first;
  }
  j["gh_installed"] = gh_v.has_value();
  j["gh_version"] = gh_v ? Json(*gh_v) : Json(nullptr);
  auto auth = run_probe_full();
  j["gh_authenticated"] = auth && auth->success;
  std::optional<std::string> account, detail;
  if (auth) {
    account = gh_account(auth->text);
    detail = gh_detail(auth->text);
  }
  j["gh_account"] = account ? Json(*account) : Json(nullptr);
  j["gh_detail"] = detail ? Json(*detail) : Json(nullptr);
  j["checked_at"] = format_unix_iso8601(now);
  j["as_of_epoch"] = now;
  j["as_of"] = format_unix_iso8601(now);
  return j;
}

std::expected<Json, RpcError> github_health_with(const std::function<Json(std::int64_t now)>& tooling) {
  const std::int64_t now = now_unix();
  // The probe request runs beside the local tool checks.
  auto probe = std::async(std::launch::async, [url = tivra_endpoints::github_health_url()] { return reach(url); });
  std::optional<std::string> failure;
  Json j;
  try {
    j = tooling(now);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  auto [reachable, status] = probe.get();
  if (failure) return std::unexpected(RpcError::internal("githubHealth tooling task failed: " + *failure));
  j["github_reachable"] = reachable;
  j["github_status"] = status;
  return j;
}

std::expected<Json, RpcError> github_health() { return github_health_with(github_tooling); }

Json health_rollup() {
  const std::int64_t now = now_unix();
  std::array<std::optional<std::string>, 4> colours;
  colours[0] = claude_limits_rollup(claude_limits());
  colours[1] = my_mac_rollup(my_mac());
  colours[2] = memory_health_rollup(memory_health());
  const Json conn = connectors();
  std::string c = "green";
  if (auto it = conn.find("attention_count"); it != conn.end() && it->is_number_integer() && it->get<std::int64_t>() > 0)
    c = "amber";
  colours[3] = c;
  Json cards = Json::object();
  cards["claude"] = *colours[0];
  cards["my_mac"] = *colours[1];
  cards["memory"] = *colours[2];
  cards["connectors"] = *colours[3];
  Json j = Json::object();
  j["cards"] = std::move(cards);
  j["master"] = rollup(colours);
  j["checked_at"] = format_unix_iso8601(now);
  return j;
}

}  // namespace rpc_engine::metrics
