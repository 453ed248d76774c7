#include "rpc_engine/persist/reboot_resilience.hpp"

#include "rpc_engine/persist/card_server_start.hpp"
#include "rpc_engine/persist/disk_log.hpp"

namespace rpc_engine::persist {

void spawn_reboot_resilience() {
  disk_log("INFO", "reboot resilience arming (restore + ticker + 8097)");
  spawn_card_server_supervisor();
}

}  // namespace rpc_engine::persist
