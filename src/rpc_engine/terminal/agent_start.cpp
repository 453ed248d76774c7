#include "rpc_engine/terminal/agent_start.hpp"

#include "rpc_engine/terminal/session_seed.hpp"

namespace rpc_engine::terminal {

boost::asio::awaitable<std::expected<CommandOutput, RpcError>> type_launch_line(std::string target, std::string line) {
  std::vector<std::string> send{"send-keys", "-t", std::move(target), "C-u", std::move(line), "Enter"};
  co_return co_await run_tmux(std::move(send));
}

boost::asio::awaitable<std::expected<CommandOutput, RpcError>> launch_in_fresh_shell(std::string target,
                                                                                    std::vector<std::string> env,
                                                                                    std::string line) {
  std::vector<std::string> respawn{"respawn-pane", "-k"};
  for (auto& assignment : env) {
    respawn.push_back("-e");
    respawn.push_back(std::move(assignment));
  }
  respawn.push_back("-t");
  respawn.push_back(target);
  auto fresh = co_await run_tmux(std::move(respawn));
  if (!fresh || !fresh->success()) co_return fresh;
  co_await pause_for(kSeedPause);
  co_return co_await type_launch_line(std::move(target), std::move(line));
}

}  // namespace rpc_engine::terminal
