#pragma once

namespace tivra_desktop {

// The desktop program's whole life: trace log, resolvers, environment,
// state, the relay thread, then the window's event loop (or, without a
// window, waiting on the relay thread). Returns the process exit status.
int run();

}  // namespace tivra_desktop
