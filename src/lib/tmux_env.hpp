#pragma once
#include <optional>
#include <string>

namespace tivra_desktop {

// Removes TMUX, TMUX_PANE and TMUX_TMPDIR when inherited, so no tmux
// command of this program talks to the terminal's own tmux server. Writes
// and returns the warning line naming what was removed; nothing when none
// was set. Must run before any other thread exists.
std::optional<std::string> strip_inherited_tmux_env();

}  // namespace tivra_desktop
