#pragma once
// Start-up's window step where no display can be opened: everything the
// setup hook starts, on a task runtime of its own; only the window and its
// menu are left out.

namespace window {

class InstanceGuard;

// Runs until the process is ended from outside (or exit is asked for) and
// returns the exit status. `guard` is this instance's claim, taken by
// start-up before anything else; later launches hand over to it.
int run_headless(InstanceGuard& guard);

}  // namespace window
