#pragma once
// Which relay to use and the switches read from the environment.
#include <string>
#include <string_view>

#include "tivra_endpoints/endpoints.hpp"

namespace app_state {

// The built-in relay endpoint (a secure websocket whose path is "/ws").
inline constexpr std::string_view BUILTIN_RELAY_URL = tivra_endpoints::kBuiltinRelayWsUrl;
// TIVRA_RELAY_URL when set (even empty), else BUILTIN_RELAY_URL; a
// non-loopback ws:// address is refused (tivra_endpoints::relay_ws_url).
std::string default_relay_url();

// GitHub's web base (tivra_endpoints::github_web_base) + "/apps/" + slug + "/installations/new?client_id=" +
// client id + "&state=" + percent-encoded state.
std::string install_url(std::string_view client_id, std::string_view app_slug, std::string_view state);

// TIVRA_CHUNKED_SEND trimmed is "1" or "true" (any case); read on every call.
bool chunked_send_enabled();

}  // namespace app_state
