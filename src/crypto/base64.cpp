#include "crypto/base64.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "tivra_base/encoding.hpp"

namespace crypto::b64 {
namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode(std::string_view bytes) { return tivra_base::base64_encode(bytes); }

std::expected<std::string, std::string> decode(std::string_view text) {
  // Symbols first, so a stray character is reported where it stands.
  std::size_t pad_start = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (pad_start == text.size()) pad_start = i;
      continue;
    }
    if (symbol_value(c) < 0 || pad_start != text.size())
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  const std::size_t pads = text.size() - pad_start;
  if (pads > 2) return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < pad_start; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A 2- or 3-symbol tail leaves 4 or 2 bits over; they must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = pad_start - 1;
    return std::unexpected(
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  acc = 0;
  return out;
}

}  // namespace crypto::b64
