#include "tivra_vocab/time.hpp"

#include <chrono>
#include <cmath>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace tivra_vocab {

double now_unix() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string iso_from_unix(double unix_seconds) {
  if (std::isnan(unix_seconds) || unix_seconds < 0) unix_seconds = 0;
  // Clamp to the last second of year 9999 so the year stays four digits.
  constexpr double max_seconds = 253402300799.0;
  if (unix_seconds > max_seconds) unix_seconds = max_seconds;
  auto secs = static_cast<std::int64_t>(unix_seconds);
  using namespace std::chrono;
  sys_seconds tp{seconds{secs}};
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::optional<double> unix_from_iso(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS+00:00": separators where the form has them,
  // digits everywhere else.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd+00:00";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t width) {
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + width, value);
    return value;
  };
  using namespace std::chrono;
  const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                            day{static_cast<unsigned>(number(8, 2))}};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto at = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
  return static_cast<double>(at.time_since_epoch().count());
}

std::string now_iso() { return iso_from_unix(now_unix()); }

}  // namespace tivra_vocab
