#pragma once
// The phone's push-notification device token: kept in a local file and
// forwarded to the relay service, which sends the pushes. Forwarding needs
// the phone's identity token (its Apple JWT), which never reaches a log.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::control {

inline constexpr std::string_view kDeviceTokensFile = "device_tokens.txt";
inline constexpr std::size_t kLocalTokenChars = 2000;

// Appends the token's first 2,000 characters and a line feed to
// device_tokens.txt in the application data folder (created when
// missing); true when the whole line was written.
bool write_local_token(std::string_view device_token);

// POST <relay base>/users/me/device-token with the identity token as
// bearer (8 s overall). Success for any 2xx status; otherwise the failure
// text ("relay status 403 Forbidden: <body>", "relay request failed: …").
std::expected<void, std::string> forward_token_to_relay(std::string_view relay_base, std::string_view device_token,
                                                        std::string_view identity_token,
                                                        const std::optional<std::string>& environment);

// "device.register". Blocking (a file append and an HTTP request): run it
// on the blocking pool. The only error is BadRequest "device_token required".
std::expected<tivra_base::Json, RpcError> device_register(std::string_view pair_id, const tivra_base::Json& params);

}  // namespace rpc_engine::control
