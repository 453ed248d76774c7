#pragma once
#include <array>
#include <cstdint>

namespace relay {

// A uniformly random delay in [0, cap] ms for the attempt-th retry in a row:
// 0 gives 0, 1 → 2,000, 2 → 4,000, 3 → 8,000, 4 → 16,000, 5 and more → 30,000.
std::uint64_t backoff_delay_ms(std::uint32_t attempt);
// The same with other caps (index attempt-1, the last one repeating).
std::uint64_t backoff_delay_ms(std::uint32_t attempt, const std::array<std::uint64_t, 5>& caps);

}  // namespace relay
