#include "window/headless_start.hpp"

#include <atomic>
#include <memory>

#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "window/default_services.hpp"
#include "window/headless_app.hpp"
#include "window/lifecycle.hpp"
#include "window/single_instance.hpp"

namespace window {

int run_headless(const std::filesystem::path& instance_dir) {
  // The running application, once there is one, for the guard's listener.
  auto running = std::make_shared<std::atomic<HeadlessApp*>>(nullptr);
  auto claim = InstanceGuard::claim(instance_dir, [running] {
    if (HeadlessApp* app = running->load()) on_second_launch(*app);
  });
  if (claim && claim->role == InstanceRole::Second) {
    tivra_base::logf("[tivra] another instance is running; this launch ends ({})", claim->detail);
    return 0;
  }
  if (!claim) tivra_base::logf("[tivra] single-instance guard unavailable: {}", claim.error().text);

  // Never torn down: its tasks and the threads the setup started live
  // until the process ends.
  auto* app = new HeadlessApp();
  running->store(app);
  // Tests that start the program for its relay or terminal alone turn the
  // setup work off, so nothing they did not ask for runs beside them.
  if (tivra_base::env_non_empty("TIVRA_HEADLESS_SETUP_DISABLED").value_or("") == "1") {
    tivra_base::log_line("[tivra] no display; setup disabled via TIVRA_HEADLESS_SETUP_DISABLED=1");
  } else {
    tivra_base::log_line("[tivra] no display \u2014 running setup and the background tasks without a window");
    start_setup_tasks(*app, default_setup_services());
  }
  const int status = app->wait_for_exit();
  running->store(nullptr);
  on_run_event(RunEvent::Exit, default_exit_services());
  if (claim) claim->guard.reset();
  return status;
}

}  // namespace window
