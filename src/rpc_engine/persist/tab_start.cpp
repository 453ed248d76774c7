#include "rpc_engine/persist/tab_start.hpp"

#include "rpc_engine/terminal/tiv_windows.hpp"

namespace rpc_engine::persist {

TabStart tab_start(const WindowState& window, const PersistedWindow& saved) {
  if (window.index != saved.index || window.name != saved.name) return TabStart::OtherWindow;
  // Marked as the other kind: made for another tab, or changed since.
  if (saved.raw ? window.tiv && !window.raw : window.raw) return TabStart::OtherWindow;
  if (!window.agent_pane.empty() || !terminal::pane_command_is_bare_shell(window.command)) return TabStart::Started;
  // A fresh shell shows its prompt on the first line and has scrolled
  // nothing off: any line run in it moves the cursor down. A prompt of
  // several lines cannot be told from a used shell, and is left alone.
  if (window.panes != 1 || window.history != 0 || window.cursor_y != 0) return TabStart::UsedSince;
  return TabStart::NeverUsed;
}

}  // namespace rpc_engine::persist
