#include "window/gtk/desktop_window.hpp"

#include <clocale>

#include "tivra_base/log.hpp"
#include "window/default_services.hpp"
#include "window/exit_signals.hpp"
#include "window/gtk/window_app.hpp"
#include "window/lifecycle.hpp"
#include "window/single_instance.hpp"

namespace window::gtk {

void adopt_user_locale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

bool window_available() { return init_toolkit(); }

std::optional<int> run_desktop_window(InstanceGuard& guard) {
  if (!window_available()) return std::nullopt;

  WindowAppOptions options;
  options.services = default_services();
  options.setup = default_setup_services();
  options.exit = default_exit_services();
  auto app = WindowApp::create(std::move(options));
  if (!app) {
    tivra_base::logf("[tivra] window application could not be built: {}", app.error());
    return std::nullopt;
  }
  guard.on_second_launch([running = app->get()] { on_second_launch(*running); });
  // A signal to end (a logout, `kill`) quits as the menu's Quit does.
  watch_exit_signals([running = app->get()] { handle_menu(*running, MENU_QUIT_ID); });
  int status = (*app)->run();
  guard.on_second_launch(nullptr);
  // The process ends right after this; commands still running (a round
  // trip to the agent can take half a minute) must not hold the exit up,
  // so the application is left to the end of the process, not torn down.
  (void)app->release();
  return status;
}

}  // namespace window::gtk
