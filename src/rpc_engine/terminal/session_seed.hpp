#pragma once
// Pieces shared by the code that seeds tiv windows.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

// Between giving a pane a fresh shell and typing the launch line into it,
// so the shell has drawn its prompt.
inline constexpr std::chrono::milliseconds kSeedPause{150};

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds wait);

}  // namespace rpc_engine::terminal
