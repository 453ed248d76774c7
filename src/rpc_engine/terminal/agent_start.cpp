#include "rpc_engine/terminal/agent_start.hpp"

#include "rpc_engine/terminal/session_seed.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {
namespace {

// "%N" as a number, for ordering panes by age.
std::optional<std::int64_t> pane_number(std::string_view id) {
  if (!id.starts_with('%')) return std::nullopt;
  return parse_i64(id.substr(1));
}

}  // namespace

std::optional<std::size_t> agent_pane_among(const std::vector<std::string_view>& panes, std::string_view recorded) {
  if (panes.empty()) return std::nullopt;
  for (std::size_t i = 0; i < panes.size(); ++i)
    if (panes[i] == recorded) return i;
  // The agent's pane was closed: whatever is left, even one pane, is the
  // user's.
  if (!recorded.empty()) return std::nullopt;
  if (panes.size() == 1) return 0;
  std::optional<std::size_t> oldest;
  for (std::size_t i = 0; i < panes.size(); ++i) {
    const auto number = pane_number(panes[i]);
    if (number && (!oldest || *number < *pane_number(panes[*oldest]))) oldest = i;
  }
  return oldest;
}

std::optional<AgentPane> agent_pane_in_listing(std::string_view listing) {
  namespace u8 = tivra_base::utf8;
  const std::string text = u8::lossy_decode(listing);
  std::vector<AgentPane> panes;
  std::string recorded;
  for (std::string_view line : split_lines(text)) {
    auto fields = split_tabs(line);
    if (fields.size() < 2) continue;
    const auto id = u8::trim(fields[0]);
    auto pid = parse_i64(u8::trim(fields[1]));
    if (!pane_number(id) || !pid) continue;
    panes.push_back(AgentPane{std::string(id), *pid});
    if (fields.size() >= 3 && recorded.empty()) recorded = std::string(u8::trim(fields[2]));
  }
  std::vector<std::string_view> ids;
  for (const auto& p : panes) ids.push_back(p.id);
  const auto agent = agent_pane_among(ids, recorded);
  if (!agent) return std::nullopt;
  return panes[*agent];
}

boost::asio::awaitable<std::optional<AgentPane>> agent_pane(std::string window_target) {
  std::vector<std::string> args{"list-panes", "-t", std::move(window_target), "-F", kAgentPaneListFormat};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return std::nullopt;
  co_return agent_pane_in_listing(ran->out);
}

std::vector<std::string> launch_line_commands(const std::string& target, std::string line) {
  // "copy-mode -q" leaves whatever mode the pane shows (a no-op in none);
  // "#{pane_id}" is read in the target's context: the pane the keys went to.
  return {"copy-mode",  "-q", "-t", target, ";",
          "send-keys",  "-t", target, "C-u", tmux_literal(std::move(line)), "Enter", ";",
          "set-option", "-w", "-F",   "-t",  target, kAgentPaneOption,          "#{pane_id}"};
}

boost::asio::awaitable<std::expected<CommandOutput, RpcError>> type_launch_line(std::string target, std::string line) {
  co_return co_await run_tmux(launch_line_commands(target, std::move(line)));
}

boost::asio::awaitable<std::expected<CommandOutput, RpcError>> launch_in_fresh_shell(std::string pane,
                                                                                    std::vector<std::string> env,
                                                                                    std::string line) {
  std::vector<std::string> respawn{"respawn-pane", "-k"};
  for (auto& assignment : env) {
    respawn.push_back("-e");
    respawn.push_back(std::move(assignment));
  }
  respawn.push_back("-t");
  respawn.push_back(pane);
  auto fresh = co_await run_tmux(std::move(respawn));
  if (!fresh || !fresh->success()) co_return fresh;
  co_await pause_for(kSeedPause);
  co_return co_await type_launch_line(std::move(pane), std::move(line));
}

}  // namespace rpc_engine::terminal
