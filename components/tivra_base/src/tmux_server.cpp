#include "tivra_base/tmux_server.hpp"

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

}  // namespace tivra_base::tmux_server
