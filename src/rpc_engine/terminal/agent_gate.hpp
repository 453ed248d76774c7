#pragma once
// Whether the agent may be started in a tab now. Never after uninstall. In
// a gated (tiv) tab only once the gate is registered in the gated folder:
// the agent reads its hooks when it starts, so one started earlier would
// run its whole session with no gate. A raw tab is never gated by the hook
// (the agent asks in the terminal itself) and needs only the first.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace rpc_engine::terminal {

inline constexpr std::chrono::seconds kGatePoll{1};

// Why no agent may start now, or nothing when one may.
std::optional<std::string> agent_launch_refusal(bool raw);

// Waits, looking again every `poll`, until a gated tab may start; false
// once the program was uninstalled, which no wait outlasts.
boost::asio::awaitable<bool> wait_for_agent_gate(std::chrono::milliseconds poll = kGatePoll);

}  // namespace rpc_engine::terminal
