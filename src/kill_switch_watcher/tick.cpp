#include <limits>
#include <system_error>

#include "kill_switch_watcher/watcher.hpp"
#include "tivra_base/log.hpp"

namespace kill_switch_watcher {
namespace {

constexpr std::uint64_t kSoftCount = 8;
constexpr std::uint32_t kTripSoft = 3;
constexpr std::uint32_t kTripHard = 2;
constexpr std::uint32_t kClearHealthy = 6;
constexpr std::uint32_t kBlindAfter = 3;
constexpr std::uint64_t kCooldownSecs = 1800;
constexpr std::uint32_t kHoldsLineEvery = 11;
constexpr std::uint64_t kNoClock = std::numeric_limits<std::uint64_t>::max();

void bump(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

bool marker_exists(const std::filesystem::path& marker) {
  std::error_code ec;
  return std::filesystem::exists(marker, ec);
}

bool cooled(const std::optional<std::uint64_t>& last, std::uint64_t now) {
  if (!last) return true;
  const std::uint64_t since = now > *last ? now - *last : 0;
  return since >= kCooldownSecs;
}

void withdraw_card(WatcherState& state, const Env& env) {
  if (!state.recommend.card_outstanding) return;
  send_recommend_clear(env);
  state.recommend.card_outstanding = false;
}

void tidy(WatcherState& state, const Env& env) {
  if (state.autos.tripped || marker_exists(env.marker)) {
    if (clear_auto_trip_file(env.marker))
      state.autos = AutoState{};
    else
      state.autos.tripped = true;
  }
  withdraw_card(state, env);
}

void adopt_stale_marker(WatcherState& state, const Env& env) {
  if (state.stale_marker_checked) return;
  state.stale_marker_checked = true;
  if (state.autos.tripped || !marker_exists(env.marker)) return;
  tivra_base::log_line(
      "[tivra-ks-watcher] AUTO: auto-trip file left by an earlier run — adopting it as tripped (cleared after "
      "sustained recovery)");
  state.autos.tripped = true;
  state.autos.healthy_ticks = 0;
}

void auto_mode(WatcherState& state, const Env& env, TickVerdict verdict, const SignalReading& reading) {
  auto& a = state.autos;
  if (verdict == TickVerdict::Tripped) {
    tivra_base::log_line("[tivra-ks-watcher] AUTO trip: sustained runaway (" + debug_text(reading.signals) +
                         ") — writing auto-trip file (blocks NEW spawns; existing claude untouched)");
    write_auto_trip_file(env.marker);
  } else if (verdict == TickVerdict::Cleared) {
    tivra_base::log_line("[tivra-ks-watcher] AUTO clear: sustained recovery — removing auto-trip file (spawns resume)");
    if (!clear_auto_trip_file(env.marker)) {
      tivra_base::log_line(
          "[tivra-ks-watcher] AUTO clear: file removal FAILED — re-arming tripped so the re-assert retries next tick "
          "(must not strand the block)");
      a.tripped = true;
    }
  } else if (a.tripped) {
    if (!marker_exists(env.marker)) {
      tivra_base::log_line(
          "[tivra-ks-watcher] AUTO still tripped but marker missing — re-writing (block must hold while runaway "
          "persists)");
      write_auto_trip_file(env.marker);
      a.holds_ticks = 0;
    } else {
      bump(a.holds_ticks);
      if (a.holds_ticks > kHoldsLineEvery) {
        tivra_base::log_line("[tivra-ks-watcher] AUTO still tripped (runaway sustained) — block holds");
        a.holds_ticks = 0;
      }
    }
  }
  withdraw_card(state, env);
}

void recommend_mode(WatcherState& state, const Env& env, TickVerdict verdict, const SignalReading& reading) {
  auto& r = state.recommend;
  if (verdict == TickVerdict::Cleared) {
    if (r.card_outstanding) send_recommend_clear(env);
    r.card_outstanding = false;
    r.last_card_unix.reset();
  } else {
    const std::uint64_t now = env.now_unix();
    if (state.autos.tripped && cooled(r.last_card_unix, now)) {
      send_recommend_card(env, reading.signals);
      if (now != kNoClock) r.last_card_unix = now;
      r.card_outstanding = true;
    }
  }
  if (marker_exists(env.marker)) {
    tivra_base::log_line("[tivra-ks-watcher] RECOMMEND: stale auto-trip file present — removing (recommend never blocks)");
    if (clear_auto_trip_file(env.marker) && state.autos.tripped) state.autos = AutoState{};
  }
}

}  // namespace

TickVerdict evaluate(AutoState& a, const TickSignals& s) {
  const bool soft = s.claude_count > kSoftCount ||
                    (s.host_ram_bytes > 0 &&
                     static_cast<double>(s.claude_rss_bytes) > static_cast<double>(s.host_ram_bytes) / 2.0);
  const bool hard = s.kern_critical;
  if (soft) bump(a.soft_ticks); else a.soft_ticks = 0;
  if (hard) bump(a.hard_ticks); else a.hard_ticks = 0;
  if (!soft && !hard) bump(a.healthy_ticks); else a.healthy_ticks = 0;
  if (a.tripped) {
    if (a.healthy_ticks >= kClearHealthy) {
      a.tripped = false;
      a.soft_ticks = 0;
      a.hard_ticks = 0;
      return TickVerdict::Cleared;
    }
    return TickVerdict::None;
  }
  if (a.soft_ticks >= kTripSoft || a.hard_ticks >= kTripHard) {
    a.tripped = true;
    a.healthy_ticks = 0;
    return TickVerdict::Tripped;
  }
  return TickVerdict::None;
}

void tick(WatcherState& state, const Env& env) {
  const std::string mode = env.read_mode();
  if (mode == "on" || mode == "off") {
    tidy(state, env);
    return;
  }
  if (mode != "auto" && mode != "recommend") return;
  if (mode == "auto") adopt_stale_marker(state, env);

  const SignalReading reading = env.collect();
  const TickVerdict verdict = reading.signals ? evaluate(state.autos, *reading.signals) : TickVerdict::None;

  auto& b = state.blind;
  if (reading.ps_failed && reading.kern_unavailable) {
    bump(b.blind_ticks);
    const std::uint64_t now = env.now_unix();
    if (b.blind_ticks >= kBlindAfter && cooled(b.last_warning_unix, now)) {
      tivra_base::log_line("[tivra-ks-watcher] BLIND for " + std::to_string(b.blind_ticks) +
                           " consecutive ticks (ps AND sysctl both failing) — cannot read system health; warning "
                           "the owner (no auto-trip on blindness)");
      if (send_blind_warning(env) && now != kNoClock) b.last_warning_unix = now;
    }
  } else {
    b.blind_ticks = 0;
  }

  if (mode == "auto")
    auto_mode(state, env, verdict, reading);
  else
    recommend_mode(state, env, verdict, reading);
}

}  // namespace kill_switch_watcher
