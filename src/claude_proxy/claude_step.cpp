#include "claude_proxy/claude_step.hpp"

#include <cstdint>
#include <limits>

#include "tivra_base/utf8.hpp"

namespace claude_proxy {
namespace {

// An unsigned 32-bit decimal with an optional leading '+', nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ClaudeStep decide_claude_step(std::optional<std::pair<std::string, std::string>> found) {
  if (!found) return ClaudeStep::install();
  std::string path = std::move(found->first);
  std::string_view version = tivra_base::utf8::trim(found->second);
  auto dot = version.find('.');
  auto major = parse_u32(tivra_base::utf8::trim(version.substr(0, dot)));
  if (!major || dot == std::string_view::npos) return ClaudeStep::adopt(std::move(path));
  std::string_view rest = version.substr(dot + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  auto minor = parse_u32(rest.substr(0, digits));
  if (digits == 0 || !minor) return ClaudeStep::adopt(std::move(path));
  if (*major == 0) return ClaudeStep::update_in_place(std::move(path));
  return ClaudeStep::adopt(std::move(path));
}

}  // namespace claude_proxy
