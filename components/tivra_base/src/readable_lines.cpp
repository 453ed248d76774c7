#include "tivra_base/readable_lines.hpp"

#include "tivra_base/utf8.hpp"

namespace tivra_base {

void for_each_readable_line(std::string_view text, const std::function<bool(std::string_view)>& on_line) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!utf8::is_valid(line)) continue;
    line = utf8::trim(line);
    if (!line.empty() && !on_line(line)) return;
  }
}

}  // namespace tivra_base
