#include "platform/open_url.hpp"

#include "tivra_base/long_child.hpp"

namespace platform {

void open_in_browser(const std::string& url) {
  // Started detached like the Linux opener: what it opens is the user's.
  (void)tivra_base::spawn_detached({"/usr/bin/open", url}, {}, tivra_base::DetachedOutput::Discarded);
}

}  // namespace platform
