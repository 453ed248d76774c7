#include "window/headless_start.hpp"

#include <chrono>
#include <utility>

#include "app_state/app_state.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "window/default_services.hpp"
#include "window/exit_signals.hpp"
#include "window/headless_app.hpp"
#include "window/headless_pairing.hpp"
#include "window/launch_output.hpp"
#include "window/lifecycle.hpp"
#include "window/single_instance.hpp"

namespace window {

namespace {

// How often the pairing is looked at for a code to print: the record can
// go away outside the program too.
constexpr std::chrono::seconds kPairingLookInterval{1};

}  // namespace

int run_headless(InstanceGuard& guard, LaunchOutput launch_output) {
  // Never torn down: its tasks and the threads the setup started live
  // until the process ends.
  auto* app = new HeadlessApp();
  // No window shows the pairing code: the terminal the program was started
  // in and the trace log do, and a later start in a terminal gets a fresh
  // one. Never torn down either: its watcher lives as long.
  auto* terminal = new LaunchOutput(std::move(launch_output));
  auto* pairing = new HeadlessPairing(
      *app_state::STATE, PairingCodeOutput{[terminal](std::string_view text) { terminal->write(text); },
                                           [](std::string_view text) { tivra_base::log_block(text); }});
  guard.on_pairing_code_request([pairing] { return pairing->code_for_later_start(); });
  guard.on_second_launch([app] { on_second_launch(*app); });
  // `kill` is how a run without a window is stopped: it ends as Quit does.
  watch_exit_signals([app] { handle_menu(*app, MENU_QUIT_ID); });
  // Tests that start the program for its relay or terminal alone turn the
  // setup work off, so nothing they did not ask for runs beside them.
  const bool setup_disabled = tivra_base::env_non_empty("TIVRA_HEADLESS_SETUP_DISABLED").value_or("") == "1";
  tivra_base::log_line(setup_disabled
                           ? "[tivra] no display; setup disabled via TIVRA_HEADLESS_SETUP_DISABLED=1"
                           : "[tivra] no display \u2014 running setup and the background tasks without a window");
  pairing->watch(kPairingLookInterval);
  if (!setup_disabled) start_setup_tasks(*app, default_setup_services());
  const int status = app->wait_for_exit();
  guard.on_pairing_code_request(nullptr);
  guard.on_second_launch(nullptr);
  on_run_event(RunEvent::Exit, default_exit_services());
  return status;
}

}  // namespace window
