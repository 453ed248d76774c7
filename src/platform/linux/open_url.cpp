#include <chrono>

#include "platform/open_url.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"

namespace platform {

void open_in_browser(const std::string& url) {
  auto opener = tivra_base::find_program("xdg-open");
  if (!opener) {
    tivra_base::logf("[tivra] no browser opener (xdg-open) found; open this address yourself: {}", url);
    return;
  }
  // The opener may stay until the browser window closes; nobody waits for it.
  tivra_base::start_detached_thread("tivra-open-url", [program = opener->string(), url] {
    tivra_base::ProcessSpec proc;
    proc.argv = {program, url};
    proc.deadline = std::chrono::minutes(2);
    (void)tivra_base::run_process(proc);
  });
}

}  // namespace platform
