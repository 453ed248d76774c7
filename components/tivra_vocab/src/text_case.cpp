#include "tivra_vocab/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "tivra_base/utf8.hpp"

namespace tivra_vocab {
namespace {

std::string map_case(std::string_view text, bool upper) {
  if (text.empty()) return {};
  std::string valid = tivra_base::utf8::lossy_decode(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string map_first(std::string_view text, bool upper) {
  if (text.empty()) return {};
  std::string valid = tivra_base::utf8::lossy_decode(text);
  std::string_view first = tivra_base::utf8::take_chars(valid, 1);
  return map_case(first, upper) + valid.substr(first.size());
}

}  // namespace

std::string to_upper_full(std::string_view text) { return map_case(text, true); }
std::string to_lower_full(std::string_view text) { return map_case(text, false); }
std::string capitalize_first(std::string_view text) { return map_first(text, true); }
std::string decap_first(std::string_view text) { return map_first(text, false); }

}  // namespace tivra_vocab
