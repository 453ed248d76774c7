#pragma once
// The time limits and pauses of setup work (agent probes, sign-in,
// installers, download retries), in one place so tests can shrink them
// without waiting minutes. Production code never changes the scale.
#include <chrono>
#include <functional>

namespace setup_clock {

// The limit as the program uses it: unchanged unless a test set a scale.
std::chrono::milliseconds limit(std::chrono::milliseconds nominal);

// Pauses the calling thread (download retries); tests replace it.
void pause(std::chrono::milliseconds how_long);

namespace testing {
// Multiplies every limit() by numerator/denominator (1/1 restores).
void set_limit_scale(long numerator, long denominator);
// Replaces pause(); nullptr restores the real sleep.
void set_pause(std::function<void(std::chrono::milliseconds)> fake);
}  // namespace testing

}  // namespace setup_clock
