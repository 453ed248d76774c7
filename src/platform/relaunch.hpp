#pragma once
// Opening the application again after an unexpected exit.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// What to start again: on macOS the application bundle the running program
// belongs to (the nearest enclosing folder whose extension is "app"); on
// Linux the desktop program's own executable as installed now (also after
// an upgrade replaced it while it ran: platform/program_path.hpp), and only
// when the running program is `tivra-desktop` (helpers and test programs
// never start themselves again). None when the executable's path cannot be
// read or no program is there any more.
std::optional<std::filesystem::path> app_bundle_path();
// Starts the application at `bundle` without waiting for it (macOS: `open`;
// Linux: a detached session of its own running the executable, told which
// process it replaces).
std::expected<void, std::string> open_application(const std::filesystem::path& bundle);

// Called first thing by a started program: when it was started as the
// replacement of an exiting instance, waits (at most 30 s) for that
// instance to end, so it does not find the old one still holding the
// single-instance lock and hand itself over to it. Nothing otherwise.
void await_replaced_instance();

// The environment variable that carries the replaced instance's pid.
inline constexpr const char* RELAUNCH_AFTER_PID_VAR = "TIVRA_RELAUNCH_AFTER_PID";

}  // namespace platform
