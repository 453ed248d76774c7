#include "app_state/relay_config.hpp"

#include "tivra_endpoints/endpoints.hpp"

#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace app_state {

std::string default_relay_url() {
  return tivra_endpoints::relay_ws_url();
}

std::string install_url(std::string_view client_id, std::string_view app_slug, std::string_view state) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : state) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
  }
  std::string url = tivra_endpoints::github_web_base();
  url += "/apps/";
  url += app_slug;
  url += "/installations/new?client_id=";
  url += client_id;
  url += "&state=";
  url += encoded;
  return url;
}

bool chunked_send_enabled() {
  auto v = tivra_base::env_get("TIVRA_CHUNKED_SEND");
  if (!v) return false;
  const auto t = tivra_base::utf8::trim(*v);
  return t == "1" || tivra_base::utf8::iequals_ascii(t, "true");
}

}  // namespace app_state
