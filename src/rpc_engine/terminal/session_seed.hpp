#pragma once
// Pieces shared by the code that seeds tiv windows.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

// Between tagging a new window and typing the launch line, so the shell
// has drawn its prompt.
inline constexpr std::chrono::milliseconds kSeedPause{150};

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds wait);

// Tags the first window of a session this program just created, types the
// agent's launch line into it and records it as seeded. `made` is what
// new-session printed; without it the first listed window is used.
boost::asio::awaitable<void> seed_first_claude_tab(std::string session_name, std::optional<NewWindow> made);

}  // namespace rpc_engine::terminal
