#pragma once
// Set once the program has removed its own installation. From then on the
// running process must not re-create what was removed: reruns, watchers,
// daily tasks and the crash relaunch check it and stand down.
namespace supervision {

bool uninstalled();
void mark_uninstalled();

}  // namespace supervision
