#pragma once
#include <atomic>

namespace supervision {

// Process-wide: true once the user has asked the program to end (Quit, the
// window's close button, or turning keep-running off), so the exit that
// follows is wanted and must not be undone by a relaunch.
extern std::atomic<bool> DELIBERATE_QUIT;

}  // namespace supervision
