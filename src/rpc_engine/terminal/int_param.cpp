#include "rpc_engine/terminal/int_param.hpp"

#include <charconv>
#include <string>

#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {
namespace {

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // The sign stays attached so that the most negative value still fits.
  std::string signed_text = negative ? "-" : "";
  signed_text += digits;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> int_param(const tivra_base::Json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      auto value = it->get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
  }
  if (it->is_string()) return parse_signed_decimal(tivra_base::utf8::trim(it->get_ref<const std::string&>()));
  return std::nullopt;
}

std::int64_t window_index(const tivra_base::Json& params, std::int64_t fallback) {
  return int_param(params, "window").value_or(fallback);
}

}  // namespace rpc_engine::terminal
