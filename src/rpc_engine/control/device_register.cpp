#include "rpc_engine/control/device_register.hpp"

#include <chrono>

#include "app_state/paths.hpp"
#include "net/http_client.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace rpc_engine::control {
namespace {

using tivra_base::Json;

constexpr std::chrono::seconds kRelayTimeout{8};
// Only a failure's body is read, and only for the log line.
constexpr std::size_t kRelayBodyCap = 64 * 1024;

std::optional<std::string> non_empty_string(const Json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  auto value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

bool write_local_token(std::string_view device_token) {
  const auto path = app_state::data_dir_for_db() / kDeviceTokensFile;
  return tivra_base::append_line(path, tivra_base::utf8::take_chars(device_token, kLocalTokenChars), 0600, true)
      .has_value();
}

std::expected<void, std::string> forward_token_to_relay(std::string_view relay_base, std::string_view device_token,
                                                        std::string_view identity_token,
                                                        const std::optional<std::string>& environment) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = tivra_endpoints::without_trailing_slashes(std::string(relay_base)) + "/users/me/device-token";
  // The bearer is the phone's identity: never over plain http to another host.
  if (!tivra_endpoints::usable_url(request.url))
    return std::unexpected("relay request failed: refusing the address " + net::url_for_display(request.url) +
                           " (https is required except towards loopback)");
  request.headers.emplace_back("Authorization", "Bearer " + std::string(identity_token));
  request.headers.emplace_back("Content-Type", "application/json");
  Json body = Json::object();
  body["device_token"] = std::string(device_token);
  if (environment) body["environment"] = *environment;
  request.body = tivra_base::dump_compact(body);
  request.total_timeout = kRelayTimeout;
  request.body_cap = kRelayBodyCap;

  auto response = net::perform(request);
  if (!response) return std::unexpected("relay request failed: " + response.error().message());
  if (response->status >= 200 && response->status <= 299) return {};
  std::string text = tivra_base::utf8::lossy_decode(response->body);
  return std::unexpected("relay status " + net::status_line(response->status) + ": " + text);
}

std::expected<Json, RpcError> device_register(std::string_view pair_id, const Json& params) {
  auto device_token = non_empty_string(params, "device_token");
  if (!device_token) return std::unexpected(RpcError::bad_request("device_token required"));
  const std::string pair8(tivra_base::utf8::take_chars(pair_id, 8));

  const bool local = write_local_token(*device_token);
  if (!local)
    tivra_base::log_line("[tivra-rpc] device.register: FAILED to persist device token locally (pair " + pair8 + ")");

  bool forwarded = false;
  auto identity = non_empty_string(params, "identity_token");
  if (!identity) {
    tivra_base::log_line(
        "[tivra-rpc] device.register: token stored locally but NOT forwarded to relay (push will not work) — no "
        "identity_token in params; relay device-token registration requires the phone's Apple JWT (pair " +
        pair8 + ")");
  } else {
    auto environment = non_empty_string(params, "environment");
    auto sent = forward_token_to_relay(tivra_endpoints::relay_base(), *device_token, *identity, environment);
    if (sent) {
      forwarded = true;
      tivra_base::log_line("[tivra-rpc] device.register: token forwarded to relay user_device_tokens (pair " + pair8 +
                           ")");
    } else {
      tivra_base::log_line(
          "[tivra-rpc] device.register: token stored locally but NOT forwarded to relay (push will not work): " +
          tivra_base::clip_log_text(sent.error()) + " (pair " + pair8 + ")");
    }
  }

  Json out = Json::object();
  out["ok"] = local;
  out["registered"] = local;
  out["forwarded_to_relay"] = forwarded;
  return out;
}

}  // namespace rpc_engine::control
