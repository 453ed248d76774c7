#pragma once
// Calendar arithmetic behind every stamp the reports write or read:
// ISO-8601 UTC text of whole seconds ending "+00:00", proleptic Gregorian,
// integer civil-date conversions (day 0 = 1970-01-01).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace rpc_engine::metrics {

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d);
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(std::int64_t days);

std::string format_unix_iso8601(std::int64_t secs);
// The date and time of the text read as UTC; any zone written after the
// seconds is ignored.
std::optional<std::int64_t> parse_iso8601_to_unix(std::string_view text);

// Unix seconds of the system clock; 0 when the clock is before the epoch.
std::int64_t now_unix();

// A real as JSON; null when it is not finite.
tivra_base::Json real_json(double value);
// Rounded half away from zero to `places` decimals.
double round_places(double value, int places);

// A decimal signed 64-bit integer: optional sign, digits, nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text, bool allow_minus = true);

}  // namespace rpc_engine::metrics
