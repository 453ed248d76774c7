#include "lib/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"

#ifdef TIVRA_HAVE_WINDOW
#include "window/gtk/desktop_window.hpp"
#endif

namespace tivra_desktop {

int run() {
  tivra_base::log_line("[tivra] starting");
#ifdef TIVRA_HAVE_WINDOW
  if (auto status = window::gtk::run_desktop_window(tivra_base::paths::app_support_dir())) {
    // The relay thread and its runtime are never shut down in order; the
    // process ends here with the window application's status.
    std::fflush(nullptr);
    std::_Exit(*status);
  }
#endif
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace tivra_desktop
