// Full Unicode case mapping (one character may map to several, as ß to SS),
// through ICU with the root locale so the result never depends on the
// user's language settings.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "tivra_base/utf8.hpp"
#include "tivra_risk_classifier/risk_result.hpp"

namespace tivra_risk_classifier {

namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return tivra_base::utf8::ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const std::string_view first = tivra_base::utf8::take_chars(text, 1);
  std::string out;
  if (is_ascii(first)) {
    out = tivra_base::utf8::ascii_upper(first);
  } else {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(first.data(), static_cast<int32_t>(first.size())));
    u.toUpper(icu::Locale::getRoot());
    u.toUTF8String(out);
  }
  out.append(text.substr(first.size()));
  return out;
}

}  // namespace tivra_risk_classifier
