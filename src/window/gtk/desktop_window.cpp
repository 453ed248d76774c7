#include "window/gtk/desktop_window.hpp"

#include <atomic>
#include <clocale>
#include <memory>

#include "tivra_base/log.hpp"
#include "window/default_services.hpp"
#include "window/gtk/window_app.hpp"
#include "window/lifecycle.hpp"
#include "window/single_instance.hpp"

namespace window::gtk {

void adopt_user_locale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

bool window_available() { return init_toolkit(); }

std::optional<int> run_desktop_window(const std::filesystem::path& instance_dir) {
  if (!window_available()) return std::nullopt;

  // The running application, once there is one, for the guard's listener.
  auto running = std::make_shared<std::atomic<WindowApp*>>(nullptr);
  auto claim = InstanceGuard::claim(instance_dir, [running] {
    if (WindowApp* app = running->load()) on_second_launch(*app);
  });
  if (claim && claim->role == InstanceRole::Second) {
    tivra_base::logf("[tivra] another instance is running; asked it to show its window ({})", claim->detail);
    return 0;
  }
  if (!claim) tivra_base::logf("[tivra] single-instance guard unavailable: {}", claim.error().text);

  WindowAppOptions options;
  options.services = default_services();
  options.setup = default_setup_services();
  options.exit = default_exit_services();
  auto app = WindowApp::create(std::move(options));
  if (!app) {
    tivra_base::logf("[tivra] window application could not be built: {}", app.error());
    return std::nullopt;
  }
  running->store(app->get());
  int status = (*app)->run();
  running->store(nullptr);
  if (claim) claim->guard.reset();
  // The process ends right after this; commands still running (a round
  // trip to the agent can take half a minute) must not hold the exit up,
  // so the application is left to the end of the process, not torn down.
  (void)app->release();
  return status;
}

}  // namespace window::gtk
