#pragma once
// Start-up's window step: the window application with this program's
// commands and callbacks, run until exit; later launches that hand over to
// this instance bring its window forward.
#include <optional>

namespace window {
class InstanceGuard;
}

namespace window::gtk {

// The user's locale for texts and input (what GTK would set), with numbers
// kept in the "C" form: figures read from files, tools and the wire, and
// written to them, never follow a comma-decimal locale. Call it before the
// process has other threads; the toolkit then leaves the locale alone.
void adopt_user_locale();

// True when a display can be opened (initialises the toolkit).
bool window_available();

// Runs the window application and returns the exit status. `guard` is this
// instance's claim, taken by start-up before anything else; a later launch
// that hands over to it shows and focuses the window. None when no window
// can be opened here, so the caller carries on without one.
std::optional<int> run_desktop_window(InstanceGuard& guard);

}  // namespace window::gtk
