#pragma once
#include <string>

namespace platform {

// Opens the address in the user's browser without waiting for it
// (macOS: /usr/bin/open; Linux: xdg-open found on PATH, else the address
// is logged for the user to open). The opener is started detached
// (tivra_base::spawn_detached): a session of its own, on no child-group
// list, no deadline, never signalled at Quit, so a browser it starts and
// waits for stays the user's; its output and error go to /dev/null, not
// into this program's log. A failure to start is ignored.
void open_in_browser(const std::string& url);

}  // namespace platform
