#include "rpc_engine/terminal/agent_gate.hpp"

#include "gate_provision/provision.hpp"
#include "rpc_engine/terminal/config_dir.hpp"
#include "rpc_engine/terminal/session_seed.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {

std::optional<std::string> agent_launch_refusal(bool raw) {
  if (supervision::uninstalled()) return std::string("Tivra was uninstalled \u2014 no agent starts in a tab");
  if (raw || gate_provision::gate_registered()) return std::nullopt;
  return "the Tivra gate is not registered yet (no hook in " +
         tivra_base::utf8::lossy_decode((ride1_config_dir() / "settings.json").string()) +
         ") \u2014 no gated tab starts before setup has registered it";
}

boost::asio::awaitable<bool> wait_for_agent_gate(std::chrono::milliseconds poll) {
  while (agent_launch_refusal(false)) {
    if (supervision::uninstalled()) co_return false;
    co_await pause_for(poll);
  }
  co_return true;
}

}  // namespace rpc_engine::terminal
