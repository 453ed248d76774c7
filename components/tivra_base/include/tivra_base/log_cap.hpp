#pragma once
// Keeping the program's logs small. A log file is capped: once it holds
// its cap it becomes "<name>.1" (replacing the one before) and a new file
// starts, so the newest lines are always kept and at most twice the cap
// is ever on disk. A line repeated tick after tick (a check that fails the
// same way every few seconds) is shown a couple of times, then held back
// and counted: one line "<line> (repeated N times)" stands for the rest of
// its window.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_base {

inline constexpr std::uintmax_t kLogCapBytes = 4u << 20;

// "<path>.1".
std::filesystem::path previous_log_path(const std::filesystem::path& path);

// Renames `path` to previous_log_path(path), replacing it, when `path`
// holds `max_bytes` or more. True when it did.
bool rotate_log_if_full(const std::filesystem::path& path, std::uintmax_t max_bytes);

class RepeatFolder {
 public:
  using Clock = std::chrono::steady_clock;
  // Within `window` of a line's first showing, it is shown `shown` times;
  // later repeats are counted. At most `max_lines` different lines are
  // followed; the oldest gives way.
  explicit RepeatFolder(Clock::duration window = std::chrono::minutes(10), unsigned shown = 2,
                        std::size_t max_lines = 64);

  // What to write now, in order, for `line` arriving at `now`: the count
  // lines of the lines whose window has closed with repeats held back,
  // then `line` itself unless it is held back.
  std::vector<std::string> take(std::string_view line, Clock::time_point now);

 private:
  struct Seen {
    std::string line;
    Clock::time_point since;
    unsigned shown = 0;
    unsigned long held = 0;
  };
  static std::string count_line(const Seen& seen);
  Clock::duration window_;
  unsigned shown_;
  std::size_t max_lines_;
  std::vector<Seen> seen_;
};

// From now on log_line keeps standard output and standard error, which
// this process has pointed at `path`, under `max_bytes`: repeats are
// folded, and once the file is full it becomes "<path>.1" and both streams
// move to a new file at `path` (mode 0600). Meant for a program's own log,
// set once at start-up.
void cap_output_log(const std::filesystem::path& path, std::uintmax_t max_bytes = kLogCapBytes);

}  // namespace tivra_base
