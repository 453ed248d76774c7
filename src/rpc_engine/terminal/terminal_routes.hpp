#pragma once
#include "rpc_engine/router/router.hpp"

namespace rpc_engine {

// The phone's tmux.* methods (Route::Terminal).
void install_terminal_routes(Handlers& h);

}  // namespace rpc_engine
