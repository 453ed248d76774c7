#include "connectors/github_device.hpp"

#include <limits>

#include "connectors/text_util.hpp"
#include "gh_auth/gh_auth.hpp"
#include "net/http_client.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace connectors::github_device {
namespace {

// GitHub's bodies (up to 1 MiB) and a parser's message quoting them enter
// an error only as an excerpt.
GhDeviceError decode_error(std::string_view text) {
  return GhDeviceError{GhDeviceError::Kind::Decode, 0, tivra_base::excerpt_text(text)};
}

GhDeviceError status_error(const net::HttpResponse& resp) {
  return GhDeviceError{GhDeviceError::Kind::Status, resp.status,
                       tivra_base::excerpt_text(tivra_base::utf8::lossy_decode(resp.body))};
}

net::HttpRequest form_post(std::string url, std::string body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.body_cap = 1 << 20;
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = std::move(body);
  return req;
}

// A text member the reply must carry.
std::expected<std::string, GhDeviceError> required_text(const tivra_base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::unexpected(decode_error(std::string("missing field `") + key + "`"));
  if (!it->is_string()) return std::unexpected(decode_error(std::string("invalid type for `") + key + "`, expected a string"));
  return it->get<std::string>();
}

// A count of seconds the reply may leave out (then `absent`).
std::expected<std::uint64_t, GhDeviceError> seconds_or(const tivra_base::Json& j, const char* key, std::uint64_t absent) {
  auto it = j.find(key);
  if (it == j.end()) return absent;
  if (!it->is_number_unsigned())
    return std::unexpected(decode_error(std::string("invalid type for `") + key + "`, expected an unsigned integer"));
  return it->get<std::uint64_t>();
}

}  // namespace

std::string GhDeviceError::debug() const {
  switch (kind) {
    case Kind::Http: return "Http(" + tivra_base::dump_compact(tivra_base::Json(text)) + ")";
    case Kind::Status: return "Status(" + std::to_string(status) + ", " + tivra_base::dump_compact(tivra_base::Json(text)) + ")";
    case Kind::Decode: return "Decode(" + tivra_base::dump_compact(tivra_base::Json(text)) + ")";
    case Kind::OAuth: return "OAuth(" + tivra_base::dump_compact(tivra_base::Json(text)) + ")";
    case Kind::Expired: return "Expired";
    case Kind::NoAccessToken: return "NoAccessToken";
    case Kind::Replaced: return "Replaced";
  }
  return text;
}

std::expected<DeviceCodeResponse, GhDeviceError> parse_device_start(std::string_view body) {
  auto j = tivra_base::parse_json(body);
  if (!j) return std::unexpected(decode_error(j.error().text));
  if (!j->is_object()) return std::unexpected(decode_error("invalid type: expected a device-code reply object"));
  DeviceCodeResponse r;
  for (auto [key, out] : {std::pair{"device_code", &r.device_code}, std::pair{"user_code", &r.user_code},
                          std::pair{"verification_uri", &r.verification_uri}}) {
    auto text = required_text(*j, key);
    if (!text) return std::unexpected(text.error());
    *out = std::move(*text);
  }
  // Without expires_in the code is taken as already expired (the poller
  // ends at once); without interval the poll waits GitHub's default 5 s.
  auto expires = seconds_or(*j, "expires_in", 0);
  if (!expires) return std::unexpected(expires.error());
  auto interval = seconds_or(*j, "interval", kDefaultPollSeconds);
  if (!interval) return std::unexpected(interval.error());
  r.expires_in = *expires;
  r.interval = *interval;
  return r;
}

std::expected<PollOutcome, GhDeviceError> parse_token_poll(std::string_view body) {
  auto j = tivra_base::parse_json(body);
  if (!j || !j->is_object())
    return std::unexpected(decode_error(j ? "expected a JSON object" : j.error().text));
  if (auto token = tivra_base::get_string(*j, "access_token"); token && !token->empty()) return Token{*token};
  if (auto err = tivra_base::get_string(*j, "error")) {
    if (*err == "authorization_pending") return Pending{};
    if (*err == "slow_down") return SlowDown{};
    return OAuthErrorText{*err};
  }
  return std::unexpected(GhDeviceError{GhDeviceError::Kind::NoAccessToken, 0, {}});
}

Step terminal_from_outcome(const PollOutcome& outcome, std::uint64_t& interval_secs) {
  if (std::holds_alternative<Pending>(outcome)) return Continue{};
  if (std::holds_alternative<SlowDown>(outcome)) {
    interval_secs = interval_secs > std::numeric_limits<std::uint64_t>::max() - 5
                        ? std::numeric_limits<std::uint64_t>::max()
                        : interval_secs + 5;
    return Continue{};
  }
  if (auto* e = std::get_if<OAuthErrorText>(&outcome)) {
    if (e->error == "expired_token") return GhDeviceError{GhDeviceError::Kind::Expired, 0, {}};
    return GhDeviceError{GhDeviceError::Kind::OAuth, 0, e->error};
  }
  return std::get<Token>(outcome).token;
}

std::optional<std::string> client_id() {
  const char* v = std::getenv("TIVRA_GITHUB_CLIENT_ID");
  if (!v || text::trim(v).empty()) return std::nullopt;
  return text::trim(v);
}

std::expected<DeviceCodeResponse, GhDeviceError> start_device_against(const std::string& web_base,
                                                                      std::string_view client_id) {
  auto req = form_post(web_base + "/login/device/code",
                       "client_id=" + text::form_encode(client_id) + "&scope=" + text::form_encode("repo read:org"));
  auto resp = net::perform(req);
  if (!resp) return std::unexpected(GhDeviceError{GhDeviceError::Kind::Http, 0, resp.error().text});
  if (resp->status < 200 || resp->status > 299)
    return std::unexpected(status_error(*resp));
  return parse_device_start(resp->body);
}

std::expected<PollOutcome, GhDeviceError> poll_token_against(const std::string& web_base, std::string_view client_id,
                                                             std::string_view device_code) {
  auto req = form_post(web_base + "/login/oauth/access_token",
                       "client_id=" + text::form_encode(client_id) + "&device_code=" + text::form_encode(device_code) +
                           "&grant_type=" + text::form_encode("urn:ietf:params:oauth:grant-type:device_code"));
  auto resp = net::perform(req);
  if (!resp) return std::unexpected(GhDeviceError{GhDeviceError::Kind::Http, 0, resp.error().text});
  auto outcome = parse_token_poll(resp->body);
  if (resp->status >= 200 && resp->status <= 299) return outcome;
  // GitHub's error replies carry "error" fields: those read like a 2xx.
  if (outcome) return outcome;
  return std::unexpected(status_error(*resp));
}

std::expected<void, GhDeviceError> poll_for_token(const PollerInputs& in, FlowTurn& turn) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + in.second * static_cast<long long>(std::min<std::uint64_t>(in.expires_in, 1u << 30));
  std::uint64_t interval = std::max(in.interval, kDefaultPollSeconds);
  auto end = [&](GhDeviceError e) -> std::expected<void, GhDeviceError> {
    tivra_base::log_line("[tivra-connector] GitHub device poll ended without a token: " + e.debug());
    return std::unexpected(std::move(e));
  };
  const GhDeviceError replaced{GhDeviceError::Kind::Replaced, 0, {}};
  if (clock::now() >= deadline) return end({GhDeviceError::Kind::Expired, 0, {}});
  for (;;) {
    if (!turn.current()) return end(replaced);
    auto outcome = poll_token_against(in.web_base, in.client_id, in.device_code);
    // A reply that arrives after a newer sign-in took over is not ours to act on.
    if (!turn.current()) return end(replaced);
    if (!outcome) return end(outcome.error());
    auto step = terminal_from_outcome(*outcome, interval);
    if (auto* e = std::get_if<GhDeviceError>(&step)) return end(*e);
    if (auto* token = std::get_if<std::string>(&step)) {
      std::expected<void, gh_auth::GhAuthError> stored;
      // Stored only while this sign-in is still the pair's newest (the
      // store also brings the memory bridge's copy in line).
      const bool kept = turn.keep_if_current(
          [&] { stored = gh_auth::store_oauth(*in.db, in.identity, in.phone_key, in.desktop_key, *token); });
      if (!kept) return end(replaced);
      if (!stored) {
        tivra_base::log_line("[tivra-connector] GitHub device: token obtained but seal failed: " +
                             stored.error().message());
        return std::unexpected(GhDeviceError{GhDeviceError::Kind::NoAccessToken, 0, stored.error().message()});
      }
      tivra_base::log_line("[tivra-connector] GitHub device: token sealed for pair; status will report connected");
      return {};
    }
    const auto now = clock::now();
    if (now >= deadline) return end({GhDeviceError::Kind::Expired, 0, {}});
    const auto wait = in.second * static_cast<long long>(std::min<std::uint64_t>(interval, 1u << 30));
    if (!turn.sleep(std::min<clock::duration>(wait, deadline - now))) return end(replaced);
    if (clock::now() >= deadline) return end({GhDeviceError::Kind::Expired, 0, {}});
  }
}

}  // namespace connectors::github_device
