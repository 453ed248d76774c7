#pragma once
// Set once the program has removed its own installation. From then on the
// running process must not re-create what was removed: reruns, watchers,
// daily tasks and the crash relaunch check it and stand down.
#include <functional>

namespace supervision {

bool uninstalled();
// Waits for every write under way in `unless_uninstalled`: the uninstall
// marks before it removes anything, so what such a write put down is
// removed after it, and no write starts after the mark.
void mark_uninstalled();
// Runs `write` (a write of a file the uninstall removes) unless the
// program was uninstalled; whether it ran. Keep `write` short: the mark
// waits for it.
bool unless_uninstalled(const std::function<void()>& write);

}  // namespace supervision
