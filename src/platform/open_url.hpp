#pragma once
#include <string>

namespace platform {

// Opens the address in the user's browser without waiting for it
// (macOS: /usr/bin/open; Linux: xdg-open found on PATH, else the address
// is logged for the user to open). A failure to start is ignored.
void open_in_browser(const std::string& url);

}  // namespace platform
