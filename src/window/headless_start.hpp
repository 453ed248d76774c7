#pragma once
// Start-up's window step where no display can be opened: the
// single-instance guard and everything the setup hook starts, on a task
// runtime of their own; only the window and its menu are left out.
#include <filesystem>

namespace window {

// Runs until the process is ended from outside (or exit is asked for) and
// returns the exit status; a later launch hands over to the running one
// and returns 0 at once.
int run_headless(const std::filesystem::path& instance_dir);

}  // namespace window
