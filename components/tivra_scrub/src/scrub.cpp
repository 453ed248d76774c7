#include "tivra_scrub/scrub.hpp"

#include <unicode/uchar.h>

#include "tivra_base/utf8.hpp"

namespace tivra_scrub {
namespace {

namespace utf8 = tivra_base::utf8;

// Decodes one scalar value at `i`; returns its byte length (1 for a bad byte).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  auto cps = utf8::to_code_points(s.substr(i, len));
  cp = cps.empty() ? 0xFFFD : cps.front();
  return len;
}

// Quotes, brackets and stops around a word: the ASCII ones listed, and any
// punctuation beyond ASCII (curly quotes, guillemets, corner brackets, the
// ideographic full stop), which a reader takes the same way.
bool is_wrapping_punct(char32_t cp) {
  if (cp < 0x80) {
    return cp == '"' || cp == '\'' || cp == '(' || cp == ')' || cp == ',' || cp == '.' || cp == '`';
  }
  return u_ispunct(static_cast<UChar32>(cp)) != 0;
}

std::string_view core_of(std::string_view word) { return strip_ends(word, is_wrapping_punct); }

bool is_tier_code(std::string_view core) {
  return core.size() == 2 && (core[0] == 'T' || core[0] == 't') && core[1] >= '1' && core[1] <= '4';
}

bool is_path_like(std::string_view core) {
  return core.starts_with("/") || core.starts_with("~/") || core.find("/Users/") != std::string_view::npos ||
         core.find("/tmp/") != std::string_view::npos || core.find("/.claude") != std::string_view::npos;
}

}  // namespace

std::string_view strip_ends(std::string_view word, bool (*strip)(char32_t)) {
  std::size_t b = 0, e = word.size();
  while (b < e) {
    char32_t cp;
    const std::size_t len = decode_at(word.substr(0, e), b, cp);
    if (!strip(cp)) break;
    b += len;
  }
  while (e > b) {
    // Back to the first byte of the last character (a stray continuation
    // byte is a character of its own).
    std::size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    if (decode_at(word.substr(0, e), start, cp) != e - start) {
      start = e - 1;
      decode_at(word.substr(0, e), start, cp);
    }
    if (!strip(cp)) break;
    e = start;
  }
  return word.substr(b, e - b);
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode_at(text, i, cp);
    if (utf8::is_whitespace(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string scrub_prose(std::string_view text) {
  std::string out;
  for (auto word : split_words(text)) {
    auto core = core_of(word);
    if (is_tier_code(core)) continue;
    if (!out.empty()) out += ' ';
    if (is_path_like(core)) out += "this file";
    else out += word;
  }
  return out;
}

}  // namespace tivra_scrub
