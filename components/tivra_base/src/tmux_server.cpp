#include "tivra_base/tmux_server.hpp"

#include <charconv>

#include "tivra_base/utf8.hpp"

namespace tivra_base::tmux_server {
namespace {

bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string tag_of(std::string_view printed) {
  const std::string_view t = utf8::trim(printed);
  const auto dot = t.find('.');
  if (dot == std::string_view::npos || !digits(t.substr(0, dot)) || !digits(t.substr(dot + 1))) return {};
  return std::string(t);
}

std::optional<std::int64_t> started_at(std::string_view tag) {
  const std::string t = tag_of(tag);
  if (t.empty()) return std::nullopt;
  const std::string_view start = std::string_view(t).substr(t.find('.') + 1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), value);
  if (ec != std::errc{} || end != start.data() + start.size()) return std::nullopt;
  return value;
}

}  // namespace tivra_base::tmux_server
