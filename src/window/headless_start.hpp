#pragma once
// Start-up's window step where no display can be opened: everything the
// setup hook starts, on a task runtime of its own; only the window and its
// menu are left out. The pairing code the window would show goes to the
// terminal the program was started in and to the trace log.

namespace window {

class InstanceGuard;
class LaunchOutput;

// Runs until the process is ended from outside (or exit is asked for) and
// returns the exit status. `guard` is this instance's claim, taken by
// start-up before anything else; later launches hand over to it.
// `launch_output` is the standard output the program was started with.
int run_headless(InstanceGuard& guard, LaunchOutput launch_output);

}  // namespace window
