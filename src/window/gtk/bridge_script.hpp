#pragma once
// The page side of the bridge, injected before the page's own scripts.
#include <string>

#include "tivra_base/json.hpp"

namespace window::gtk {

inline constexpr const char* BRIDGE_HANDLER = "tivra";

// The script that defines window.tivra (invoke, listen, openUrl, ready and
// the page's configuration values).
std::string bridge_script(const tivra_base::Json& page_config);

// A script that hands one message (a reply or an event) to the page.
std::string deliver_script(const tivra_base::Json& message);

}  // namespace window::gtk
