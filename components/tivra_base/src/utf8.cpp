#include "tivra_base/utf8.hpp"

namespace tivra_base::utf8 {
namespace {

// Decodes one scalar value at `i`; returns the number of bytes it takes, or
// 0 for an invalid sequence (then `skip` is the length of the maximal
// invalid subpart, at least 1).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& skip) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  skip = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t value;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; value = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3; value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4; value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char cc = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) return 0;
    value = (value << 6) | (cc & 0x3F);
    skip = k + 1;
  }
  cp = value;
  return len;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  std::size_t i = 0;
  char32_t cp;
  std::size_t skip;
  while (i < bytes.size()) {
    std::size_t n = decode_one(bytes, i, cp, skip);
    if (!n) return false;
    i += n;
  }
  return true;
}

bool is_path_text(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && is_valid(bytes); }

void append_code_point(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy_decode(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  char32_t cp;
  std::size_t skip;
  while (i < bytes.size()) {
    std::size_t n = decode_one(bytes, i, cp, skip);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      append_code_point(out, 0xFFFD);
      i += skip;
    }
  }
  return out;
}

std::vector<char32_t> to_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t cp;
  std::size_t skip;
  while (i < text.size()) {
    std::size_t n = decode_one(text, i, cp, skip);
    if (n) {
      out.push_back(cp);
      i += n;
    } else {
      out.push_back(0xFFFD);
      i += skip;
    }
  }
  return out;
}

std::string from_code_points(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_code_point(out, cp);
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0, i = 0;
  char32_t cp;
  std::size_t skip;
  while (i < text.size()) {
    std::size_t n = decode_one(text, i, cp, skip);
    i += n ? n : skip;
    ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0, i = 0;
  char32_t cp;
  std::size_t skip;
  while (i < text.size() && count < max_chars) {
    std::size_t n = decode_one(text, i, cp, skip);
    i += n ? n : skip;
    ++count;
  }
  return text.substr(0, i);
}

std::string_view take_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool is_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {
// Length in bytes of the last scalar value of `s` (s non-empty).
std::size_t last_char_len(std::string_view s) {
  std::size_t k = s.size() - 1;
  std::size_t steps = 0;
  while (k > 0 && steps < 3 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) {
    --k;
    ++steps;
  }
  return s.size() - k;
}
}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  char32_t cp;
  std::size_t skip;
  while (i < text.size()) {
    std::size_t n = decode_one(text, i, cp, skip);
    if (!n || !is_whitespace(cp)) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = last_char_len(text);
    char32_t cp;
    std::size_t skip;
    std::size_t n = decode_one(text, text.size() - len, cp, skip);
    if (n != len || !is_whitespace(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tivra_base::utf8

namespace tivra_base::utf8 {

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t skip = 1;
    const std::size_t n = decode_one(text, i, cp, skip);
    const bool space = n != 0 && is_whitespace(cp);
    if (space && in_word) words.push_back(text.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += n != 0 ? n : skip;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string_view first_word(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t skip = 1;
    const std::size_t n = decode_one(text, i, cp, skip);
    if (n != 0 && is_whitespace(cp)) break;
    i += n != 0 ? n : skip;
  }
  return text.substr(0, i);
}

}  // namespace tivra_base::utf8
