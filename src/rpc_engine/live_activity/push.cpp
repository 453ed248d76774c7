#include "rpc_engine/live_activity/push.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <limits>

#include "endpoints/endpoints.hpp"
#include "net/http_client.hpp"
#include "tivra_base/utf8.hpp"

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

std::expected<FanOut, std::string> push_via(const std::string& base, const crypto::KeyPair& identity, Json body) {
  auto challenge_reply = net::perform(relay_request("GET", base + "/challenge"));
  if (!challenge_reply) return std::unexpected("challenge GET: " + challenge_reply.error().text);
  if (challenge_reply->status < 200 || challenge_reply->status > 299)
    return std::unexpected("challenge GET status " + net::status_line(challenge_reply->status));
  Json decoded = Json::parse(challenge_reply->body, nullptr, false);
  if (decoded.is_discarded() || !decoded.is_object() || !decoded.contains("challenge") ||
      !decoded["challenge"].is_string())
    return std::unexpected(std::string("challenge decode: missing field `challenge`"));
  const std::string challenge = decoded["challenge"].get<std::string>();
  auto signature = identity.sign_challenge(challenge);
  if (!signature) return std::unexpected("sign challenge: " + signature.error().message());

  Json full = Json::object();
  full["pubkey_b64"] = identity.ed25519_public_b64;
  full["challenge"] = challenge;
  full["signed_challenge_b64"] = *signature;
  full.update(body);
  auto req = relay_request("POST", base + "/push/live-activity-update");
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = full.dump();
  auto reply = net::perform(req);
  if (!reply) return std::unexpected("relay POST: " + reply.error().text);
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("relay status " + net::status_line(reply->status) + ": " + reply->body);
  FanOut out;
  Json result = Json::parse(reply->body, nullptr, false);
  if (result.is_object()) {
    if (result.contains("sent") && result["sent"].is_number_integer()) out.sent = result["sent"].get<std::int64_t>();
    if (result.contains("failed") && result["failed"].is_number_integer())
      out.failed = result["failed"].get<std::int64_t>();
  }
  return out;
}

}  // namespace

std::string relay_base_setting() { return endpoints::relay_base_as_written(); }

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
               double started_at, const ActivityTokens& tokens, const crypto::KeyPair& identity, bool end) {
  if (!tokens.activity_update_token || tivra_base::utf8::trim(*tokens.activity_update_token).empty()) return;
  const std::string token = *tokens.activity_update_token;
  const std::string bundle = tokens.bundle_id.value_or(std::string(kDefaultBundleId));
  // The pane's own title arrives with the terminal's title lookup; the
  // label the phone gave stands in for it.
  const std::string title = tokens.session_label.value_or("");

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
  auto outcome = push_via(endpoints::without_trailing_slashes(base_setting), identity, std::move(body));
  if (!outcome) {
    std::fprintf(stderr, "[tivra-la] push event=%s for pair %s failed (non-fatal): %s\n", event, pair8.c_str(),
                 outcome.error().c_str());
    return;
  }
  if (outcome->failed > 0) {
    registry.evict_update_token(pair_id, token);
    return;
  }
  std::fprintf(stderr, "[tivra-la] pushed event=%s phase=%.*s pair=%s (pane %lld)\n", event,
               static_cast<int>(phase.size()), phase.data(), pair8.c_str(), static_cast<long long>(pane_pid));
}

}  // namespace rpc_engine::live_activity
