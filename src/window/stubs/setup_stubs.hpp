#pragma once
// The least this program can do today for the setup-and-maintenance and
// connector operations the window calls. Each answers honestly: where
// nothing can be done yet it says so instead of pretending. The modules
// that serve these for real replace them one by one in default_services().
#include <functional>
#include <optional>
#include <string>

#include "window/app_handle.hpp"
#include "window/records.hpp"
#include "window/services.hpp"

namespace window::stubs {

// A doctor over what this build can check: the agent's program, tmux,
// Python, the relay link (as `relay_connected` reports it) and the sleep
// settings.
DoctorReport doctor(const std::function<std::optional<bool>()>& relay_connected);
Result<std::string> send_support_report();

// Background starts of the setup hook that have no body in this build:
// each writes one line saying so.
void note_not_started(const char* what);

}  // namespace window::stubs
