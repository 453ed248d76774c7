#include "tivra_base/log_cap.hpp"

#include <algorithm>
#include <system_error>

namespace tivra_base {

std::filesystem::path previous_log_path(const std::filesystem::path& path) {
  std::filesystem::path previous = path;
  previous += ".1";
  return previous;
}

bool rotate_log_if_full(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size < max_bytes) return false;
  std::filesystem::rename(path, previous_log_path(path), ec);
  return !ec;
}

RepeatFolder::RepeatFolder(Clock::duration window, unsigned shown, std::size_t max_lines)
    : window_(window), shown_(shown), max_lines_(std::max<std::size_t>(max_lines, 1)) {}

std::string RepeatFolder::count_line(const Seen& seen) {
  return seen.line + " (repeated " + std::to_string(seen.held) + (seen.held == 1 ? " time)" : " times)");
}

std::vector<std::string> RepeatFolder::take(std::string_view line, Clock::time_point now) {
  std::vector<std::string> out;
  // Windows that have closed: their held-back repeats are told now.
  std::erase_if(seen_, [&](const Seen& s) {
    if (now - s.since < window_) return false;
    if (s.held > 0) out.push_back(count_line(s));
    return true;
  });
  auto it = std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.line == line; });
  if (it != seen_.end()) {
    if (it->shown < shown_) {
      ++it->shown;
      out.emplace_back(line);
    } else {
      ++it->held;
    }
    return out;
  }
  if (seen_.size() >= max_lines_) {
    auto oldest = std::min_element(seen_.begin(), seen_.end(),
                                   [](const Seen& a, const Seen& b) { return a.since < b.since; });
    if (oldest->held > 0) out.push_back(count_line(*oldest));
    seen_.erase(oldest);
  }
  seen_.push_back(Seen{std::string(line), now, 1, 0});
  out.emplace_back(line);
  return out;
}

}  // namespace tivra_base
