#include "setup_clock/limits.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace setup_clock {
namespace {

std::atomic<long> scale_num{1};
std::atomic<long> scale_den{1};

std::mutex& pause_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::chrono::milliseconds)>& pause_override() {
  static std::function<void(std::chrono::milliseconds)> f;
  return f;
}

}  // namespace

std::chrono::milliseconds limit(std::chrono::milliseconds nominal) {
  long num = scale_num.load(), den = scale_den.load();
  if (num == den) return nominal;
  return std::chrono::milliseconds(nominal.count() * num / den);
}

void pause(std::chrono::milliseconds how_long) {
  std::function<void(std::chrono::milliseconds)> fake;
  {
    std::lock_guard lock(pause_mutex());
    fake = pause_override();
  }
  if (fake) return fake(how_long);
  std::this_thread::sleep_for(how_long);
}

namespace testing {
void set_limit_scale(long numerator, long denominator) {
  scale_num = numerator;
  scale_den = denominator > 0 ? denominator : 1;
}
void set_pause(std::function<void(std::chrono::milliseconds)> fake) {
  std::lock_guard lock(pause_mutex());
  pause_override() = std::move(fake);
}
}  // namespace testing

}  // namespace setup_clock
