#pragma once
// What a later start says once it has handed over to the running instance:
// a line in the trace log and, when it asked for a pairing code (it runs in
// a terminal), the code or why there is none in that terminal.
#include "window/launch_output.hpp"
#include "window/single_instance.hpp"

namespace window {

// The hand-over ask of a start whose standard output is `output`: one run
// in a terminal asks for a pairing code to print there; any other (a
// launcher, the login's autostart) only asks to bring the window forward,
// and so never voids a code shown elsewhere.
HandOverAsk later_start_ask(const LaunchOutput& output);

// For a claim whose role is Second.
void report_later_start(const InstanceClaim& claim, HandOverAsk ask, const LaunchOutput& output);

}  // namespace window
