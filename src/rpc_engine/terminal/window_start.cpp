#include "rpc_engine/terminal/window_start.hpp"

#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {

std::vector<std::string> tab_kind_command(const std::string& target, bool raw) {
  return {"set-option", "-w", "-t", target, raw ? "@raw" : "@tivra_tiv_tab", "1"};
}

boost::asio::awaitable<std::expected<StartedWindow, RpcError>> run_window_start(std::vector<std::string> list) {
  auto ran = co_await run_tmux(std::move(list));
  if (!ran) co_return std::unexpected(ran.error());
  co_return StartedWindow{parse_new_window(ran->out), ran->success(), ran->stderr_trimmed(), ran->ended_by_stop};
}

boost::asio::awaitable<std::optional<WindowStartState>> window_start_state(std::string session_name,
                                                                          std::string window_id, bool raw) {
  namespace u8 = tivra_base::utf8;
  std::vector<std::string> args{"list-windows", "-t", session_target(session_name), "-F",
                                std::string("#{window_id}\t#{window_index}\t#{") + kAgentPaneOption + "}\t#{" +
                                    (raw ? "@raw" : "@tivra_tiv_tab") + "}"};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return std::nullopt;
  const std::string text = ran->stdout_text();
  for (auto line : split_lines(text)) {
    auto fields = split_tabs(line);
    if (fields.size() < 4 || u8::trim(fields[0]) != window_id) continue;
    auto index = parse_i64(u8::trim(fields[1]));
    if (!index) co_return std::nullopt;
    co_return WindowStartState{*index, !u8::trim(fields[2]).empty(), u8::trim(fields[3]) == "1"};
  }
  co_return std::nullopt;
}

boost::asio::awaitable<LateLook> window_made_late(std::string session_name, TabAttempt attempt) {
  auto states = co_await persist::list_window_states(std::move(session_name), true);
  if (!states) co_return LateLook{};
  for (const auto& [index, window] : *states)
    if (window_made_by(window, attempt)) co_return LateLook{true, window};
  co_return LateLook{true, std::nullopt};
}

boost::asio::awaitable<bool> finish_window_made_late(persist::WindowState window, std::vector<std::string> rest) {
  if (!window.agent_pane.empty()) co_return true;
  if (!left_right_after_its_making(window)) co_return false;
  auto finished = co_await run_tmux(std::move(rest));
  co_return finished && finished->success();
}

bool left_right_after_its_making(const persist::WindowState& w) {
  return !w.tiv && !w.raw && w.agent_pane.empty() && w.resumed.empty() && w.panes == 1 && w.history == 0 &&
         w.cursor_y == 0 && w.id.starts_with('@') && pane_command_is_bare_shell(w.command);
}

}  // namespace rpc_engine::terminal
