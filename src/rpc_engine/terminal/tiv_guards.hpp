#pragma once
// Pacing of the code that opens tiv windows and relaunches the agent in
// them: the add guard (at most one open per 45 s, at most 3 opens that
// never show up) and a record per window (45 s of grace after a seed or
// relaunch, relaunches counted). Both are process-wide, each behind its own
// plain mutex held for one operation; times come from a monotonic clock
// that tests can replace.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace rpc_engine::terminal {

inline constexpr std::chrono::seconds kTivGrace{45};
inline constexpr std::uint32_t kTivAddCap = 3;
inline constexpr std::size_t kTivStateBound = 256;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
// Replaces the clock of both records (none: the steady clock again).
void set_tiv_clock(MonotonicClock clock);
// The time on that clock (also what the retries of saved tabs not made
// are paced by).
std::chrono::steady_clock::time_point tiv_now();
// Empties both records (tests).
void reset_tiv_guards_for_tests();

bool tiv_window_in_grace(const std::string& window_id);
std::uint32_t tiv_window_attempts(const std::string& window_id);
bool note_gave_up_once(const std::string& window_id);
void mark_tiv_window_seeded(const std::string& window_id, bool bump);
std::size_t tiv_window_records_for_tests();

bool tiv_add_recent();
bool tiv_add_capped();
bool note_tiv_add_capped_once();
void note_tiv_window_added();
void reset_tiv_add_guard();

}  // namespace rpc_engine::terminal
