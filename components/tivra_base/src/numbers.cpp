#include "tivra_base/numbers.hpp"

#include <charconv>
#include <system_error>

namespace tivra_base {

std::optional<double> parse_decimal_real(std::string_view text) {
  // from_chars takes a "-" but no "+".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  // Only digits, one point and an exponent: from_chars would also take
  // "inf" and "nan", which no figure we read ever is.
  if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tivra_base
