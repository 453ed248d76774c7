#include "relay/backoff.hpp"

#include <algorithm>
#include <random>

namespace relay {

std::uint64_t backoff_delay_ms(std::uint32_t attempt) {
  static constexpr std::array<std::uint64_t, 5> kCaps{2'000, 4'000, 8'000, 16'000, 30'000};
  return backoff_delay_ms(attempt, kCaps);
}

std::uint64_t backoff_delay_ms(std::uint32_t attempt, const std::array<std::uint64_t, 5>& caps) {
  if (attempt == 0) return 0;
  std::uint64_t cap = caps[std::min<std::size_t>(attempt, caps.size()) - 1];
  // Jitter only: a fast generator per thread is enough.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(0, cap)(rng);
}

}  // namespace relay
