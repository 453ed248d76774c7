#include <chrono>

#include "platform/open_url.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/process.hpp"

namespace platform {

void open_in_browser(const std::string& url) {
  tivra_base::start_detached_thread("tivra-open-url", [url] {
    tivra_base::ProcessSpec proc;
    proc.argv = {"/usr/bin/open", url};
    proc.deadline = std::chrono::minutes(2);
    (void)tivra_base::run_process(proc);
  });
}

}  // namespace platform
