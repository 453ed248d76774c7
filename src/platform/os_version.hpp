#pragma once
// The operating system's release, as support reports name it. macOS:
// `sw_vers -productVersion`; Linux: /etc/os-release. Nothing when it
// cannot be read or is blank.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> os_product_version();

// From os-release text: PRETTY_NAME, else NAME and VERSION_ID, else
// VERSION_ID, each unquoted; nothing when none is present and not blank.
std::optional<std::string> version_from_os_release(std::string_view text);

}  // namespace platform
