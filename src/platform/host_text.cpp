#include "platform/host_text.hpp"

#include <charconv>
#include <string>

#include "tivra_base/numbers.hpp"

namespace platform::host_text {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Unsigned decimal with an optional "+".
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [next, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || next != s.data() + s.size()) return std::nullopt;
  return v;
}

template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<std::int64_t> parse_sysctl_int(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::string digits(negative ? "-" : "");
  digits.append(text);
  std::int64_t v = 0;
  auto [next, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || next != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string pressure_from_level(std::int64_t level) {
  if (level == 4) return "critical";
  if (level == 2) return "warn";
  return "normal";
}

std::optional<std::uint64_t> vm_stat_used_bytes(std::string_view text) {
  std::uint64_t page_size = 4096;
  std::optional<std::uint64_t> active, wired, compressor;
  for_each_line(text, [&](std::string_view line) {
    if (line.find("page size of") != std::string_view::npos) {
      std::string_view rest = line;
      while (!rest.empty()) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        auto end = rest.find_first_of(" \t\r\n\f\v");
        std::string_view word = rest.substr(0, end);
        if (auto n = parse_u64(word)) {
          page_size = *n;
          break;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
      }
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    while (!value.empty() && value.back() == '.') value.remove_suffix(1);
    auto n = parse_u64(value);
    if (!n) return;
    if (name == "Pages active") active = n;
    else if (name == "Pages wired down") wired = n;
    else if (name == "Pages occupied by compressor") compressor = n;
  });
  if (!active || !wired) return std::nullopt;
  return page_size * (*active + *wired + compressor.value_or(0));
}

std::optional<double> swap_number_mb(std::string_view text, std::string_view label) {
  auto at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + label.size());
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  std::string collected;
  char unit = 0;
  for (char c : rest) {
    if ((c >= '0' && c <= '9') || c == '.') {
      collected += c;
      continue;
    }
    if (c == 'G' || c == 'K' || c == 'M') {
      unit = c;
      break;
    }
    if (!collected.empty()) break;
  }
  if (collected.empty()) return std::nullopt;
  if (collected.find('.') != collected.rfind('.')) return std::nullopt;
  if (collected == ".") return std::nullopt;
  const auto read = tivra_base::parse_decimal_real(collected);
  if (!read) return std::nullopt;
  const double v = *read;
  if (unit == 'K') return v / 1024.0;
  if (unit == 'G') return v * 1024.0;
  return v;
}

std::optional<double> swapusage_used_pct(std::string_view text) {
  auto total = swap_number_mb(text, "total =");
  auto used = swap_number_mb(text, "used =");
  if (!total || !used) return std::nullopt;
  if (*total <= 0) return 0.0;
  double pct = *used / *total * 100.0;
  if (pct < 0) pct = 0;
  if (pct > 100) pct = 100;
  return pct;
}

std::optional<std::uint64_t> boottime_seconds(std::string_view text) {
  constexpr std::string_view label = "sec = ";
  auto at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view piece = text.substr(at + label.size());
  if (auto next = piece.find(label); next != std::string_view::npos) piece = piece.substr(0, next);
  if (auto cut = piece.find_first_of(" ,}"); cut != std::string_view::npos) piece = piece.substr(0, cut);
  return parse_u64(trim(piece));
}

std::int64_t count_nonblank_lines(std::string_view text) {
  std::int64_t n = 0;
  for_each_line(text, [&](std::string_view line) {
    if (!trim(line).empty()) ++n;
  });
  return n;
}

MemInfo parse_meminfo(std::string_view text) {
  MemInfo m;
  for_each_line(text, [&](std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (value.ends_with("kB")) value = trim(value.substr(0, value.size() - 2));
    auto n = parse_u64(value);
    if (!n) return;
    if (name == "MemTotal") m.total_kib = n;
    else if (name == "MemAvailable") m.available_kib = n;
    else if (name == "SwapTotal") m.swap_total_kib = n;
    else if (name == "SwapFree") m.swap_free_kib = n;
  });
  return m;
}

MemoryStall parse_pressure(std::string_view text) {
  MemoryStall s;
  for_each_line(text, [&](std::string_view line) {
    const bool some = line.starts_with("some ");
    const bool full = line.starts_with("full ");
    if (!some && !full) return;
    auto at = line.find("avg10=");
    if (at == std::string_view::npos) return;
    std::string_view rest = line.substr(at + 6);
    rest = rest.substr(0, rest.find(' '));
    const auto v = tivra_base::parse_decimal_real(rest);
    if (!v) return;
    (some ? s.some_avg10 : s.full_avg10) = *v;
  });
  return s;
}

std::optional<std::string> linux_pressure(const std::optional<MemoryStall>& stall, const MemInfo& mem) {
  if (stall && (stall->some_avg10 || stall->full_avg10)) {
    if (stall->full_avg10.value_or(0) >= 10.0) return "critical";
    if (stall->some_avg10.value_or(0) >= 10.0) return "warn";
    return "normal";
  }
  if (mem.total_kib && mem.available_kib && *mem.total_kib > 0) {
    const double share = static_cast<double>(*mem.available_kib) / static_cast<double>(*mem.total_kib);
    if (share < 0.05) return "critical";
    if (share < 0.15) return "warn";
    return "normal";
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_btime(std::string_view proc_stat) {
  std::optional<std::int64_t> out;
  for_each_line(proc_stat, [&](std::string_view line) {
    if (out || !line.starts_with("btime ")) return;
    auto v = parse_u64(trim(line.substr(6)));
    if (v && *v <= static_cast<std::uint64_t>(INT64_MAX)) out = static_cast<std::int64_t>(*v);
  });
  return out;
}

}  // namespace platform::host_text
