#pragma once
// Start-up's window step: the single-instance guard, then the window
// application with this program's commands and callbacks, run until exit.
#include <filesystem>
#include <optional>

namespace window::gtk {

// The user's locale for texts and input (what GTK would set), with numbers
// kept in the "C" form: figures read from files, tools and the wire, and
// written to them, never follow a comma-decimal locale. Call it before the
// process has other threads; the toolkit then leaves the locale alone.
void adopt_user_locale();

// True when a display can be opened (initialises the toolkit).
bool window_available();

// Runs the window application and returns the exit status; a later launch
// hands over to the running one and returns 0 at once. None when no window
// can be opened here, so the caller carries on without one.
std::optional<int> run_desktop_window(const std::filesystem::path& instance_dir);

}  // namespace window::gtk
