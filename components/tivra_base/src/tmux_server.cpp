#include "tivra_base/tmux_server.hpp"

#include <charconv>
#include <climits>

#include "tivra_base/utf8.hpp"

namespace tivra_base::tmux_server {
namespace {

bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The number in `text`, all of it read; none when it does not fit.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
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
  return whole_number(std::string_view(t).substr(t.find('.') + 1));
}

std::optional<std::int64_t> process_id(std::string_view tag) {
  const std::string t = tag_of(tag);
  if (t.empty()) return std::nullopt;
  const auto pid = whole_number(std::string_view(t).substr(0, t.find('.')));
  if (!pid || *pid < 1 || *pid > INT_MAX) return std::nullopt;
  return pid;
}

}  // namespace tivra_base::tmux_server
