#pragma once
// Keeps web pages out of the card server. The server has no login of its
// own; its only clients are our hook program and our own process, neither
// of which sends browser headers. A page in the user's browser can POST to
// 127.0.0.1 without a preflight, and a DNS-rebound page arrives with its
// own host name, so any request carrying an Origin, a cross-site
// Sec-Fetch-Site or a foreign Host is refused before it is routed.
#include <optional>
#include <string>
#include <string_view>

namespace rpc_engine::ask_store::server {

// Nothing when the request may go on; otherwise why it is refused (for
// the log; the reply is a plain 403).
std::optional<std::string> browser_request_refusal(std::string_view head);

// "127.0.0.1" or "localhost" (any case), optionally followed by ":port".
bool is_loopback_host(std::string_view host);

}  // namespace rpc_engine::ask_store::server
