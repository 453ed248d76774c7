#include "lib/run.hpp"

#include <chrono>
#include <thread>

#include "tivra_base/log.hpp"

namespace tivra_desktop {

int run() {
  tivra_base::log_line("[tivra] starting");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace tivra_desktop
