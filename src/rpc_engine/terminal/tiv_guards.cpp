#include "rpc_engine/terminal/tiv_guards.hpp"

#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace rpc_engine::terminal {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

struct TivAddGuard {
  std::optional<TimePoint> last_add;
  std::uint32_t adds = 0;
  bool capped_logged = false;
};

struct TivWindowRecord {
  TimePoint seeded_at;
  std::uint32_t attempts = 0;
  bool gave_up_logged = false;
};

std::mutex g_clock_mu;
MonotonicClock g_clock;

TimePoint now() {
  MonotonicClock clock;
  {
    std::lock_guard guard(g_clock_mu);
    clock = g_clock;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

std::mutex g_add_mu;
TivAddGuard g_add;

std::mutex g_state_mu;
std::unordered_map<std::string, TivWindowRecord>& window_state() {
  static auto* map = new std::unordered_map<std::string, TivWindowRecord>();
  return *map;
}

std::uint32_t saturating_inc(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

}  // namespace

std::chrono::steady_clock::time_point tiv_now() { return now(); }

void set_tiv_clock(MonotonicClock clock) {
  std::lock_guard guard(g_clock_mu);
  g_clock = std::move(clock);
}

void reset_tiv_guards_for_tests() {
  {
    std::lock_guard guard(g_state_mu);
    window_state().clear();
  }
  std::lock_guard guard(g_add_mu);
  g_add = {};
}

bool tiv_window_in_grace(const std::string& window_id) {
  const auto t = now();
  std::lock_guard guard(g_state_mu);
  auto it = window_state().find(window_id);
  return it != window_state().end() && t - it->second.seeded_at < kTivGrace;
}

std::uint32_t tiv_window_attempts(const std::string& window_id) {
  std::lock_guard guard(g_state_mu);
  auto it = window_state().find(window_id);
  return it == window_state().end() ? 0 : it->second.attempts;
}

bool note_gave_up_once(const std::string& window_id) {
  std::lock_guard guard(g_state_mu);
  auto it = window_state().find(window_id);
  if (it == window_state().end() || it->second.gave_up_logged) return false;
  it->second.gave_up_logged = true;
  return true;
}

void mark_tiv_window_seeded(const std::string& window_id, bool bump) {
  const auto t = now();
  std::lock_guard guard(g_state_mu);
  auto& map = window_state();
  if (map.size() > kTivStateBound) map.clear();
  auto [it, inserted] = map.try_emplace(window_id, TivWindowRecord{t, 0, false});
  it->second.seeded_at = t;
  if (bump) {
    it->second.attempts = saturating_inc(it->second.attempts);
  } else {
    it->second.attempts = 0;
    it->second.gave_up_logged = false;
  }
}

std::size_t tiv_window_records_for_tests() {
  std::lock_guard guard(g_state_mu);
  return window_state().size();
}

bool tiv_add_recent() {
  const auto t = now();
  std::lock_guard guard(g_add_mu);
  return g_add.last_add && t - *g_add.last_add < kTivGrace;
}

bool tiv_add_capped() {
  std::lock_guard guard(g_add_mu);
  return g_add.adds >= kTivAddCap;
}

bool note_tiv_add_capped_once() {
  std::lock_guard guard(g_add_mu);
  if (g_add.capped_logged) return false;
  g_add.capped_logged = true;
  return true;
}

void note_tiv_window_added() {
  const auto t = now();
  std::lock_guard guard(g_add_mu);
  g_add.last_add = t;
  g_add.adds = saturating_inc(g_add.adds);
}

void reset_tiv_add_guard() {
  std::lock_guard guard(g_add_mu);
  g_add = {};
}

}  // namespace rpc_engine::terminal
