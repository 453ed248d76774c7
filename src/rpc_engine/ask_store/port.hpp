#pragma once
#include <cstdint>

namespace rpc_engine::ask_store::server {

inline constexpr std::uint16_t kDefaultPort = 8097;

// TIVRA_KELN_ASK_PORT trimmed, as an unsigned 16-bit decimal (optional
// leading "+", 0 allowed); anything else gives 8097.
std::uint16_t resolve_port();

}  // namespace rpc_engine::ask_store::server
