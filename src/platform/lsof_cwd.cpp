#include "platform/process_cwd.hpp"

namespace platform {

std::optional<std::string> parse_lsof_cwd(std::string_view output) {
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("n/")) return std::string(line.substr(1));
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

}  // namespace platform
