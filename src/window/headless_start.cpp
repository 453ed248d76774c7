#include "window/headless_start.hpp"

#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "window/default_services.hpp"
#include "window/exit_signals.hpp"
#include "window/headless_app.hpp"
#include "window/lifecycle.hpp"
#include "window/single_instance.hpp"

namespace window {

int run_headless(InstanceGuard& guard) {
  // Never torn down: its tasks and the threads the setup started live
  // until the process ends.
  auto* app = new HeadlessApp();
  guard.on_second_launch([app] { on_second_launch(*app); });
  // `kill` is how a run without a window is stopped: it ends as Quit does.
  watch_exit_signals([app] { handle_menu(*app, MENU_QUIT_ID); });
  // Tests that start the program for its relay or terminal alone turn the
  // setup work off, so nothing they did not ask for runs beside them.
  if (tivra_base::env_non_empty("TIVRA_HEADLESS_SETUP_DISABLED").value_or("") == "1") {
    tivra_base::log_line("[tivra] no display; setup disabled via TIVRA_HEADLESS_SETUP_DISABLED=1");
  } else {
    tivra_base::log_line("[tivra] no display \u2014 running setup and the background tasks without a window");
    start_setup_tasks(*app, default_setup_services());
  }
  const int status = app->wait_for_exit();
  guard.on_second_launch(nullptr);
  on_run_event(RunEvent::Exit, default_exit_services());
  return status;
}

}  // namespace window
