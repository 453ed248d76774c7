#include "platform/process_environment.hpp"

namespace platform {

std::optional<std::string> environment_block_value(std::string_view block, std::string_view name) {
  if (name.empty()) return std::nullopt;
  while (!block.empty()) {
    const auto end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace platform
