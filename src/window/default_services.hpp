#pragma once
// The window's commands and callbacks wired to this program's modules.
// Operations whose module is not built yet are served by window/stubs.
#include <memory>

#include "window/lifecycle.hpp"
#include "window/services.hpp"

namespace window {

std::shared_ptr<WindowServices> default_services();
SetupServices default_setup_services();
ExitServices default_exit_services();

}  // namespace window
