#include "rpc_engine/live_activity/push.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <limits>

#include "net/http_client.hpp"
#include "rpc_engine/tab_title/window_titles.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace rpc_engine::live_activity {

namespace {

constexpr double kAppleEpoch = 978307200.0;

double now_unix() {
  auto d = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return d < 0 ? 0 : d;
}

std::string headline_of(const std::string& title) {
  if (tivra_base::utf8::char_count(title) <= 60) return title;
  std::string head(tivra_base::utf8::take_chars(title, 60));
  if (auto space = head.rfind(' '); space != std::string::npos && tivra_base::utf8::char_count(head.substr(0, space)) > 20)
    head.resize(space);
  head = std::string(tivra_base::utf8::trim_end(head));
  return head + "\u2026";
}

net::HttpRequest relay_request(std::string method, std::string url) {
  net::HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.connect_timeout = std::chrono::seconds(8);
  req.total_timeout = std::chrono::seconds(10);
  return req;
}

struct FanOut {
  std::int64_t sent = 0;
  std::int64_t failed = 0;
};

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// The "challenge" text of the relay's answer, or why there is none.
std::expected<std::string, std::string> challenge_from(std::string_view body) {
  auto decoded = tivra_base::parse_json(body);
  if (!decoded) return std::unexpected(decoded.error().text);
  if (!decoded->is_object()) return std::unexpected(std::string("expected a JSON object, found ") + decoded->type_name());
  auto it = decoded->find("challenge");
  if (it == decoded->end()) return std::unexpected(std::string("missing field `challenge`"));
  if (!it->is_string())
    return std::unexpected(std::string("field `challenge`: expected a string, found ") + it->type_name());
  return it->get<std::string>();
}

std::expected<std::string, std::string> fetch_challenge(const std::string& base) {
  auto reply = net::perform(relay_request("GET", base + "/challenge"));
  if (!reply) {
    // The head arrived with a success status but the body did not: that
    // is a body that could not be read, not a request that failed.
    if (const long head = reply.error().response_status; head != 0) {
      if (!is_2xx(head)) return std::unexpected("challenge GET status " + net::status_line(head));
      return std::unexpected("challenge decode: " + reply.error().text);
    }
    return std::unexpected("challenge GET: " + reply.error().text);
  }
  if (!is_2xx(reply->status)) return std::unexpected("challenge GET status " + net::status_line(reply->status));
  if (reply->body_truncated) return std::unexpected(std::string("challenge decode: response body too large"));
  auto challenge = challenge_from(reply->body);
  if (!challenge) return std::unexpected("challenge decode: " + challenge.error());
  return challenge;
}

// "sent" and "failed" as the relay counts them; a missing or non-numeric
// member counts as 0. Any number is taken ("failed": 1.0 is one failure).
std::int64_t count_member(const Json& result, const char* key) {
  auto it = result.find(key);
  if (it == result.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const double v = it->get<double>();
  if (!(v > 0)) return 0;
  if (v < 1) return 1;  // a part of a failed delivery is still a failure
  return v >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(v);
}

std::expected<FanOut, std::string> push_via(const std::string& base, const crypto::KeyPair& identity, Json body) {
  auto fetched = fetch_challenge(base);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const std::string challenge = std::move(*fetched);
  auto signature = identity.sign_challenge(challenge);
  if (!signature) return std::unexpected("sign challenge: " + signature.error().message());

  Json full = Json::object();
  full["pubkey_b64"] = identity.ed25519_public_b64;
  full["challenge"] = challenge;
  full["signed_challenge_b64"] = *signature;
  full.update(body);
  auto req = relay_request("POST", base + "/push/live-activity-update");
  req.headers.emplace_back("Content-Type", "application/json");
  // Texts of the tab (its title) or the settings may hold bytes that are
  // not UTF-8: they are replaced, never a reason to throw.
  req.body = tivra_base::dump_compact(full);
  auto reply = net::perform(req);
  if (!reply) return std::unexpected("relay POST: " + reply.error().text);
  if (!is_2xx(reply->status))
    return std::unexpected("relay status " + net::status_line(reply->status) + ": " + reply->body);
  FanOut out;
  if (auto result = tivra_base::parse_json(reply->body); result && result->is_object()) {
    out.sent = count_member(*result, "sent");
    out.failed = count_member(*result, "failed");
  }
  return out;
}

}  // namespace

std::string pane_title(std::string_view label, std::int64_t pane_pid, const std::optional<tab_title::WindowKey>& window) {
  return tab_title::thematic_title(label, pane_pid, window);
}

std::string relay_base_setting() { return tivra_endpoints::relay_base_as_written(); }

Json build_content_state(std::string_view phase, std::string_view title, double started_at, double now,
                         std::int64_t elapsed, std::int64_t session_count, std::int64_t oldest_elapsed,
                         const Json& options, std::string_view relay_base) {
  std::string text(tivra_base::utf8::trim(title));
  if (text.empty()) text = "Working\u2026";
  Json out = Json::object();
  out["phase"] = phase;
  out["headline"] = headline_of(text);
  out["body"] = phase == "finished" ? text : std::string();
  out["startedAt"] = started_at - kAppleEpoch;
  out["arcStartedAt"] = now - kAppleEpoch;
  out["elapsedSeconds"] = elapsed;
  out["sessionCount"] = session_count;
  out["oldestElapsedSeconds"] = oldest_elapsed;
  out["options"] = phase == "thinking" && options.is_array() ? options : Json::array();
  out["serverBaseURL"] = relay_base;
  return out;
}

void push_turn(Registry& registry, const std::string& pair_id, std::string_view phase, std::int64_t pane_pid,
               double started_at, const ActivityTokens& tokens, const crypto::KeyPair& identity, bool end,
               const TitleLookup& title_of, const std::optional<tab_title::WindowKey>& window) {
  if (!tokens.activity_update_token || tivra_base::utf8::trim(*tokens.activity_update_token).empty()) return;
  const std::string token = *tokens.activity_update_token;
  const std::string bundle = tokens.bundle_id.value_or(std::string(kDefaultBundleId));
  const std::string label = tokens.session_label.value_or("");
  // The tab's own title when there is a pane to ask about; a registration
  // without a label then still shows what the tab is working on.
  const std::string title = pane_pid > 0 && title_of ? title_of(label, pane_pid, window) : label;

  const double now = now_unix();
  const double diff = now - started_at;
  std::int64_t elapsed = 0;
  if (diff > 0)
    elapsed = diff >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(diff);
  const std::string base_setting = relay_base_setting();
  Json content = build_content_state(phase, title, started_at, now, elapsed, 1, elapsed, Json::array(), base_setting);

  const char* event = end ? "end" : "update";
  const auto whole_now = static_cast<std::int64_t>(now);
  Json body = Json::object();
  body["activity_update_token"] = token;
  body["event"] = event;
  body["content_state"] = std::move(content);
  body["bundle_id"] = bundle;
  if (end) body["dismissal_date"] = whole_now + 600;
  else body["stale_date"] = whole_now + 540;

  const std::string pair8 = pair_id.substr(0, 8);
  auto outcome = push_via(tivra_endpoints::without_trailing_slashes(base_setting), identity, std::move(body));
  if (!outcome) {
    tivra_base::logf("[tivra-la] push event={} for pair {} failed (non-fatal): {}", event, pair8, outcome.error());
    return;
  }
  if (outcome->failed > 0) {
    registry.evict_update_token(pair_id, token);
    return;
  }
  tivra_base::logf("[tivra-la] pushed event={} phase={} pair={} (pane {})", event, phase, pair8, pane_pid);
}

}  // namespace rpc_engine::live_activity
