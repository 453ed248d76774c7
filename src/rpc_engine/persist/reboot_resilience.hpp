#pragma once

namespace rpc_engine::persist {

// Arms reboot resilience on the relay runtime (tivra_desktop::relay_runtime):
// logs the arming line; the restore of saved tmux windows, the snapshot
// ticker, the reconciler and the card-server supervisor start here as they
// are built. Returns at once; called once per process.
void spawn_reboot_resilience();

}  // namespace rpc_engine::persist
