#include "platform/open_url.hpp"

#include "tivra_base/log.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_base/process.hpp"

namespace platform {

void open_in_browser(const std::string& url) {
  auto opener = tivra_base::find_program("xdg-open");
  if (!opener) {
    tivra_base::logf("[tivra] no browser opener (xdg-open) found; open this address yourself: {}", url);
    return;
  }
  // Where xdg-open knows no desktop it starts the browser itself and waits
  // for it: the user's browser, which must outlive any deadline, Quit and
  // this program, so the opener is started detached and never ours, and
  // writes nothing into this program's log.
  (void)tivra_base::spawn_detached({opener->string(), url}, {}, tivra_base::DetachedOutput::Discarded);
}

}  // namespace platform
