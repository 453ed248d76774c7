#include "rpc_engine/ask_store/port.hpp"

#include "rpc_engine/ask_store/http_parse.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::ask_store::server {

std::uint16_t resolve_port() {
  auto raw = tivra_base::env_get("TIVRA_KELN_ASK_PORT");
  if (!raw) return kDefaultPort;
  auto v = parse_unsigned_decimal(tivra_base::utf8::trim(*raw), true);
  if (!v || *v > 65535) return kDefaultPort;
  return static_cast<std::uint16_t>(*v);
}

}  // namespace rpc_engine::ask_store::server
