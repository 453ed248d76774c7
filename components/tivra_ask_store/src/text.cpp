#include "tivra_ask_store/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>

#include "tivra_base/utf8.hpp"

namespace tivra_ask_store::text {

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return tivra_base::utf8::ascii_lower(text);
  std::string valid = tivra_base::utf8::lossy_decode(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign attached so the most negative value fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || ptr != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace tivra_ask_store::text
