#include "rpc_engine/ask_store/request_guard.hpp"

#include "rpc_engine/ask_store/http_parse.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::ask_store::server {

bool is_loopback_host(std::string_view host) {
  std::string lower = tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(host));
  std::string_view name(lower);
  auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    auto port = name.substr(colon + 1);
    if (!parse_unsigned_decimal(port, false) || port.size() > 5) return false;
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost";
}

std::optional<std::string> browser_request_refusal(std::string_view head) {
  std::optional<std::string> refusal;
  bool first = true;
  for_each_head_line(head, [&](std::string_view line) {
    if (first) {  // the request line is no header
      first = false;
      return;
    }
    if (refusal) return;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(line.substr(0, colon)));
    std::string_view value = tivra_base::utf8::trim(line.substr(colon + 1));
    if (name == "origin") {
      refusal = "origin header";
    } else if (name == "sec-fetch-site") {
      if (tivra_base::utf8::ascii_lower(value) != "none") refusal = "sec-fetch-site " + std::string(value);
    } else if (name == "host") {
      if (!is_loopback_host(value)) refusal = "host " + std::string(value);
    }
  });
  return refusal;
}

}  // namespace rpc_engine::ask_store::server
