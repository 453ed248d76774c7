#include "connectors/github_device.hpp"

#include <limits>

#include "connectors/text_util.hpp"
#include "gh_auth/gh_auth.hpp"
#include "net/http_client.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"

namespace connectors::github_device {
namespace {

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

std::optional<std::uint64_t> unsigned_field(const tivra_base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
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
  if (!j) return std::unexpected(GhDeviceError{GhDeviceError::Kind::Decode, 0, j.error().text});
  DeviceCodeResponse r;
  auto device = j->is_object() ? tivra_base::get_string(*j, "device_code") : std::nullopt;
  auto user = j->is_object() ? tivra_base::get_string(*j, "user_code") : std::nullopt;
  auto uri = j->is_object() ? tivra_base::get_string(*j, "verification_uri") : std::nullopt;
  auto expires = j->is_object() ? unsigned_field(*j, "expires_in") : std::nullopt;
  auto interval = j->is_object() ? unsigned_field(*j, "interval") : std::nullopt;
  if (!device || !user || !uri || !expires || !interval)
    return std::unexpected(GhDeviceError{GhDeviceError::Kind::Decode, 0, "not a device-code reply"});
  return DeviceCodeResponse{*device, *user, *uri, *expires, *interval};
}

std::expected<PollOutcome, GhDeviceError> parse_token_poll(std::string_view body) {
  auto j = tivra_base::parse_json(body);
  if (!j || !j->is_object())
    return std::unexpected(GhDeviceError{GhDeviceError::Kind::Decode, 0, j ? "expected a JSON object" : j.error().text});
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
    return std::unexpected(GhDeviceError{GhDeviceError::Kind::Status, resp->status, resp->body});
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
  return std::unexpected(GhDeviceError{GhDeviceError::Kind::Status, resp->status, resp->body});
}

std::expected<void, GhDeviceError> poll_for_token(const PollerInputs& in, FlowTurn& turn) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + in.second * static_cast<long long>(std::min<std::uint64_t>(in.expires_in, 1u << 30));
  std::uint64_t interval = std::max<std::uint64_t>(in.interval, 5);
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
