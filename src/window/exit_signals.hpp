#pragma once
// SIGTERM, SIGINT and SIGHUP (`kill`, Ctrl+C in the terminal that started
// the program, the end of the login session) end the program the way Quit
// does: the run's exit work (keep-awake released, no crash relaunch) runs
// before the process ends, with or without a window.
#include <functional>

namespace window {

// From now on the first of those signals calls `quit` once, on a thread of
// its own (never inside the signal handler); a second one ends the process
// at once, as it would have without this. A signal the program was started
// ignoring (under `nohup`) stays ignored. Later calls change nothing.
void watch_exit_signals(std::function<void()> quit);

}  // namespace window
