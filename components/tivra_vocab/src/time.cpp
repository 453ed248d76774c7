#include "tivra_vocab/time.hpp"

#include <chrono>
#include <cmath>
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

std::string now_iso() { return iso_from_unix(now_unix()); }

}  // namespace tivra_vocab
