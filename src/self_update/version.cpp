#include <charconv>

#include "self_update/self_update.hpp"
#include "tivra_base/utf8.hpp"

namespace self_update {
namespace {

std::optional<std::uint64_t> number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc{} || p != part.data() + part.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  text = tivra_base::utf8::trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  if (text.empty()) return std::nullopt;
  std::array<std::uint64_t, 3> out{0, 0, 0};
  std::size_t index = 0;
  std::size_t pos = 0;
  while (true) {
    const auto dot = text.find('.', pos);
    const auto part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (index == 3) {
      if (!part.empty() || dot != std::string_view::npos) return std::nullopt;
      break;
    }
    auto v = number(part);
    if (!v) return std::nullopt;
    out[index++] = *v;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return out;
}

}  // namespace self_update
