#include "lib/tmux_env.hpp"

#include <cstdlib>
#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"

namespace tivra_desktop {

std::optional<std::string> strip_inherited_tmux_env() {
  std::vector<const char*> found;
  for (const char* name : {"TMUX", "TMUX_PANE", "TMUX_TMPDIR"})
    if (tivra_base::env_get(name)) found.push_back(name);
  if (found.empty()) return std::nullopt;
  std::string names;
  for (const char* n : found) {
    if (!names.empty()) names += ", ";
    names += n;
  }
  std::string line = "[tivra] WARNING: launched from inside tmux — stripping TMUX env (" + names + ")";
  tivra_base::log_line(line);
  for (const char* n : found) ::unsetenv(n);
  return line;
}

}  // namespace tivra_desktop
