#include "rpc_engine/metrics/json_scan.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rpc_engine::metrics::json_scan {
namespace {

constexpr int kMaxDepth = 512;

struct Cursor {
  const char* p;
  const char* end;
};

void skip_ws(Cursor& c) {
  while (c.p < c.end && (*c.p == ' ' || *c.p == '\t' || *c.p == '\n' || *c.p == '\r')) ++c.p;
}

// A word (8 bytes) holds '"', '\\' or a control byte (below 0x20).
inline bool word_needs_look(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t slash = w ^ (ones * '\\');
  // Bytes below 0x20: (b - 0x20) borrows into the high bit, unless the byte
  // already had its high bit set.
  const std::uint64_t control = (w - ones * 0x20) & ~w & highs;
  return has_zero(quote) || has_zero(slash) || control;
}

bool is_hex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// At the opening quote; leaves the cursor after the closing one. Sets
// `escaped` when the string holds a backslash escape.
bool skip_string(Cursor& c, bool& escaped) {
  ++c.p;
  escaped = false;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: jump straight to the next quote, backslash
    // or control byte.
    {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i slash = _mm_set1_epi8('\\');
      const __m128i ctl = _mm_set1_epi8(0x1f);
      while (c.end - c.p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.p));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                             _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
          c.p += __builtin_ctz(static_cast<unsigned>(mask));
          break;
        }
        c.p += 16;
      }
    }
#endif
    while (c.end - c.p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, c.p, 8);
      if (word_needs_look(w)) break;
      c.p += 8;
    }
    if (c.p >= c.end) return false;
    const unsigned char ch = static_cast<unsigned char>(*c.p);
    if (ch == '"') {
      ++c.p;
      return true;
    }
    if (ch < 0x20) return false;
    if (ch == '\\') {
      escaped = true;
      if (c.end - c.p < 2) return false;
      const char e = c.p[1];
      if (e == 'u') {
        if (c.end - c.p < 6) return false;
        for (int i = 2; i < 6; ++i)
          if (!is_hex(c.p[i])) return false;
        c.p += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        c.p += 2;
      } else {
        return false;
      }
      continue;
    }
    ++c.p;
  }
}

bool skip_digits(Cursor& c) {
  const char* start = c.p;
  while (c.p < c.end && *c.p >= '0' && *c.p <= '9') ++c.p;
  return c.p > start;
}

bool skip_number(Cursor& c) {
  if (c.p < c.end && *c.p == '-') ++c.p;
  if (c.p >= c.end) return false;
  if (*c.p == '0') {
    ++c.p;
  } else if (*c.p >= '1' && *c.p <= '9') {
    skip_digits(c);
  } else {
    return false;
  }
  if (c.p < c.end && *c.p == '.') {
    ++c.p;
    if (!skip_digits(c)) return false;
  }
  if (c.p < c.end && (*c.p == 'e' || *c.p == 'E')) {
    ++c.p;
    if (c.p < c.end && (*c.p == '+' || *c.p == '-')) ++c.p;
    if (!skip_digits(c)) return false;
  }
  return true;
}

bool skip_literal(Cursor& c, std::string_view word) {
  if (static_cast<std::size_t>(c.end - c.p) < word.size() || std::memcmp(c.p, word.data(), word.size()) != 0)
    return false;
  c.p += word.size();
  return true;
}

bool skip_value(Cursor& c, int depth);

bool skip_container(Cursor& c, int depth, char close, bool object) {
  if (depth > kMaxDepth) return false;
  ++c.p;
  skip_ws(c);
  if (c.p < c.end && *c.p == close) {
    ++c.p;
    return true;
  }
  for (;;) {
    if (object) {
      if (c.p >= c.end || *c.p != '"') return false;
      bool escaped;
      if (!skip_string(c, escaped)) return false;
      skip_ws(c);
      if (c.p >= c.end || *c.p != ':') return false;
      ++c.p;
      skip_ws(c);
    }
    if (!skip_value(c, depth + 1)) return false;
    skip_ws(c);
    if (c.p >= c.end) return false;
    if (*c.p == ',') {
      ++c.p;
      skip_ws(c);
      continue;
    }
    if (*c.p == close) {
      ++c.p;
      return true;
    }
    return false;
  }
}

bool skip_value(Cursor& c, int depth) {
  if (c.p >= c.end) return false;
  switch (*c.p) {
    case '"': {
      bool escaped;
      return skip_string(c, escaped);
    }
    case '{':
      return skip_container(c, depth, '}', true);
    case '[':
      return skip_container(c, depth, ']', false);
    case 't':
      return skip_literal(c, "true");
    case 'f':
      return skip_literal(c, "false");
    case 'n':
      return skip_literal(c, "null");
    default:
      return skip_number(c);
  }
}

std::optional<std::string> decode_string(std::string_view raw) {
  auto parsed = tivra_base::parse_json(raw);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

}  // namespace

bool is_valid_json(std::string_view text) {
  Cursor c{text.data(), text.data() + text.size()};
  skip_ws(c);
  if (!skip_value(c, 0)) return false;
  skip_ws(c);
  return c.p == c.end;
}

namespace {

// At the opening brace; captures the asked members and leaves the cursor
// after the closing brace.
bool scan_members(Cursor& c, std::span<const std::string_view> keys, std::span<std::optional<std::string_view>> out,
                  int depth, const Nested* nested) {
  if (depth > kMaxDepth) return false;
  for (auto& o : out) o.reset();
  if (nested)
    for (auto& o : nested->out) o.reset();
  ++c.p;
  skip_ws(c);
  if (c.p < c.end && *c.p == '}') {
    ++c.p;
    return true;
  }
  for (;;) {
    if (c.p >= c.end || *c.p != '"') return false;
    const char* key_start = c.p;
    bool escaped;
    if (!skip_string(c, escaped)) return false;
    std::string_view raw_key(key_start + 1, static_cast<std::size_t>(c.p - key_start - 2));
    std::optional<std::string> decoded;
    if (escaped) {
      decoded = decode_string(std::string_view(key_start, static_cast<std::size_t>(c.p - key_start)));
      if (!decoded) return false;
      raw_key = *decoded;
    }
    skip_ws(c);
    if (c.p >= c.end || *c.p != ':') return false;
    ++c.p;
    skip_ws(c);
    const char* value_start = c.p;
    std::size_t match = keys.size();
    for (std::size_t i = 0; i < keys.size() && i < out.size(); ++i)
      if (keys[i] == raw_key) match = i;
    if (nested && match == nested->index && c.p < c.end && *c.p == '{') {
      if (!scan_members(c, nested->keys, nested->out, depth + 1, nullptr)) return false;
    } else {
      if (nested && match == nested->index)
        for (auto& o : nested->out) o.reset();
      if (!skip_value(c, depth + 1)) return false;
    }
    if (match < keys.size()) out[match] = std::string_view(value_start, static_cast<std::size_t>(c.p - value_start));
    skip_ws(c);
    if (c.p >= c.end) return false;
    if (*c.p == ',') {
      ++c.p;
      skip_ws(c);
      continue;
    }
    if (*c.p == '}') {
      ++c.p;
      return true;
    }
    return false;
  }
}

bool scan_top(std::string_view text, std::span<const std::string_view> keys,
              std::span<std::optional<std::string_view>> out, const Nested* nested) {
  Cursor c{text.data(), text.data() + text.size()};
  skip_ws(c);
  if (c.p >= c.end || *c.p != '{') return false;
  if (!scan_members(c, keys, out, 0, nested)) return false;
  skip_ws(c);
  return c.p == c.end;
}

}  // namespace

bool scan_object(std::string_view text, std::span<const std::string_view> keys,
                 std::span<std::optional<std::string_view>> out) {
  return scan_top(text, keys, out, nullptr);
}

bool scan_object(std::string_view text, std::span<const std::string_view> keys,
                 std::span<std::optional<std::string_view>> out, const Nested& nested) {
  return scan_top(text, keys, out, &nested);
}

bool for_each_element(std::string_view raw, const std::function<bool(std::string_view)>& visit) {
  Cursor c{raw.data(), raw.data() + raw.size()};
  skip_ws(c);
  if (c.p >= c.end || *c.p != '[') return false;
  ++c.p;
  skip_ws(c);
  if (c.p < c.end && *c.p == ']') return true;
  for (;;) {
    const char* start = c.p;
    if (!skip_value(c, 1)) return false;
    if (!visit(std::string_view(start, static_cast<std::size_t>(c.p - start)))) return true;
    skip_ws(c);
    if (c.p >= c.end) return false;
    if (*c.p == ',') {
      ++c.p;
      skip_ws(c);
      continue;
    }
    return *c.p == ']';
  }
}

std::optional<std::string> as_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  return decode_string(raw);
}

bool is_object(std::string_view raw) { return !raw.empty() && raw.front() == '{'; }

std::optional<std::uint64_t> as_u64(std::string_view raw) {
  if (raw.empty() || raw.front() == '-') return std::nullopt;
  if (raw.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  auto [next, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || next != raw.data() + raw.size()) return std::nullopt;
  return v;
}

std::optional<double> as_number(std::string_view raw) {
  if (raw.empty() || !(raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9'))) return std::nullopt;
  auto parsed = tivra_base::parse_json(raw);
  if (!parsed || !parsed->is_number()) return std::nullopt;
  return parsed->get<double>();
}

std::optional<tivra_base::Json> as_json(std::string_view raw) {
  auto parsed = tivra_base::parse_json(raw);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace rpc_engine::metrics::json_scan
