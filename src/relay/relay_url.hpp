#pragma once
// The relay's addresses: the websocket URL the link is configured with and
// the challenge URL derived from it.
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// Where to connect for one ws/wss/http/https URL.
struct Endpoint {
  bool tls = false;
  std::string host;         // for name resolution and TLS (no IPv6 brackets)
  std::string port;         // numeric, the scheme's default filled in
  std::string host_header;  // host, plus ":port" when not the default
  std::string target;       // path and query, "/" when empty
};

// ws:// and wss:// only; nullopt for any other scheme, no host or bad syntax.
std::optional<Endpoint> parse_ws_url(std::string_view url);
// http:// and https:// only.
std::optional<Endpoint> parse_http_url(std::string_view url);

// ws → http, wss → https; the host as given, the port only when it is not
// the scheme's default, then "/challenge". Path, query and fragment dropped.
std::optional<std::string> challenge_url_from_ws(std::string_view url);

}  // namespace relay
