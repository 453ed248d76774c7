#include "text_format.hpp"

#include <fmt/format.h>

#include "tivra_base/utf8.hpp"

namespace tivra_risk_classifier {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char32_t cp : tivra_base::utf8::to_code_points(text)) {
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          tivra_base::utf8::append_code_point(out, cp);
        }
    }
  }
  out += "\"";
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  if (tivra_base::utf8::is_valid(text)) return std::string(tivra_base::utf8::take_chars(text, n));
  const std::string clean = tivra_base::utf8::lossy_decode(text);
  return std::string(tivra_base::utf8::take_chars(clean, n));
}

}  // namespace tivra_risk_classifier
