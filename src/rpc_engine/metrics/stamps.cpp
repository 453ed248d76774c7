#include "rpc_engine/metrics/stamps.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace rpc_engine::metrics {

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
  return {y, m, d};
}

std::string format_unix_iso8601(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  const CivilDate c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", c.year, c.month, c.day, sod / 3600,
                     (sod % 3600) / 60, sod % 60);
}

std::optional<std::int64_t> parse_i64(std::string_view text, bool allow_minus) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  } else if (!allow_minus && !text.empty() && text.front() == '-') {
    return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t v = 0;
  auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || next != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

std::optional<std::int64_t> piece_at(std::string_view text, char sep, int index, std::string_view& rest_out) {
  std::string_view rest = text;
  for (int i = 0; i < index; ++i) {
    auto at = rest.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(at + 1);
  }
  auto at = rest.find(sep);
  rest_out = rest;
  return parse_i64(rest.substr(0, at));
}

}  // namespace

std::optional<std::int64_t> parse_iso8601_to_unix(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);
  if (time.size() > 8) time = time.substr(0, 8);
  std::string_view rest;
  // The date: year-month-day; a year written with a minus sign would be
  // read as an empty first piece, which gives nothing.
  auto y = piece_at(date, '-', 0, rest);
  auto mo = piece_at(date, '-', 1, rest);
  auto d = piece_at(date, '-', 2, rest);
  if (!y || !mo || !d) return std::nullopt;
  auto h = piece_at(time, ':', 0, rest);
  auto mi = piece_at(time, ':', 1, rest);
  auto s = piece_at(time, ':', 2, rest);
  if (!h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h >= 24 || *mi >= 60 || *s >= 61) return std::nullopt;
  return days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::int64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

tivra_base::Json real_json(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

double round_places(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

}  // namespace rpc_engine::metrics
