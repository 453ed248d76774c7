#include "rpc_engine/persist/tab_start.hpp"

#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::persist {

TabStart tab_start(const WindowState& window, const PersistedWindow& saved) {
  if (window.index != saved.index || window.name != saved.name) return TabStart::OtherWindow;
  // Marked as the other kind: made for another tab, or changed since.
  if (saved.raw ? window.tiv && !window.raw : window.raw) return TabStart::OtherWindow;
  if (!bears_a_mark_of_ours(window)) return TabStart::UsersWindow;
  if (!window.agent_pane.empty()) {
    // Launched: its agent ran unless its own pane has shown a bare shell
    // every time it was looked at. A window whose agent pane is not in
    // front is the user's to tell, and left to them.
    if (window.agent_ran || window.pane_id != window.agent_pane || agent_seen_running(window))
      return TabStart::Started;
    return TabStart::NotRunSince;
  }
  if (!terminal::pane_command_is_bare_shell(window.command)) return TabStart::Started;
  // A fresh shell shows its prompt on the first line and has scrolled
  // nothing off: any line run in it moves the cursor down. A prompt of
  // several lines cannot be told from a used shell, and is left alone.
  if (window.panes != 1 || window.history != 0 || window.cursor_y != 0) return TabStart::UsedSince;
  return TabStart::NeverUsed;
}

bool bears_a_mark_of_ours(const WindowState& w) {
  return w.tiv || w.raw || !w.tab_mark.empty() || !w.agent_pane.empty() || !w.resumed.empty() || w.agent_ran;
}

bool agent_seen_running(const WindowState& window) {
  // A command tmux did not give shows nothing running.
  return !window.agent_pane.empty() && window.pane_id == window.agent_pane &&
         !tivra_base::utf8::trim(window.command).empty() && !terminal::pane_command_is_bare_shell(window.command);
}

std::optional<PaneLook> parse_pane_look(std::string_view out) {
  namespace u8 = tivra_base::utf8;
  const std::string decoded = u8::lossy_decode(out);
  const auto lines = terminal::split_lines(u8::trim(decoded));
  if (lines.size() != 1) return std::nullopt;
  const auto fields = terminal::split_tabs(lines.front());
  if (fields.size() != 9) return std::nullopt;
  auto number = [&](std::size_t i) { return terminal::parse_i64(u8::trim(fields[i])); };
  auto text = [&](std::size_t i) { return std::string(u8::trim(fields[i])); };
  const auto panes = number(2), history = number(4), cursor_y = number(5), activity = number(6), pid = number(8);
  if (!panes || !history || !cursor_y || !activity || !pid) return std::nullopt;
  return PaneLook{text(0), text(1), *panes, text(3), *history, *cursor_y, *activity, text(7), *pid};
}

bool shell_shows_only_its_prompt(const PaneLook& pane, const std::string& pane_id, const std::string& window_id,
                                 std::optional<std::int64_t> shell_started) {
  if (pane.pane_id != pane_id || pane.window_id != window_id || pane.panes != 1 || !pane.agent_pane.empty()) return false;
  if (!terminal::pane_command_is_bare_shell(pane.command) || pane.history != 0 || pane.cursor_y != 0) return false;
  return shell_started && pane.activity - *shell_started <= kPromptDrawSeconds;
}

}  // namespace rpc_engine::persist
