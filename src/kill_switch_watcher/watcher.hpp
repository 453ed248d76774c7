#pragma once
// The runaway watcher: every 5 seconds it reads the kill-switch mode and,
// in "auto" or "recommend", counts the agent processes and their memory and
// asks the kernel about memory pressure. A sustained runaway writes the
// auto-trip marker (which makes the approval hook refuse new agent spawns)
// or pushes a card asking the owner to turn the kill switch on. It never
// stops or kills a process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "push_approval/card.hpp"

namespace kill_switch_watcher {

inline constexpr std::string_view kMarkerContent =
    "tivra auto-trip: sustained local claude runaway detected; new agent spawns are blocked until recovery\n";

struct TickSignals {
  std::uint64_t claude_count = 0;
  std::uint64_t claude_rss_bytes = 0;
  std::uint64_t host_ram_bytes = 0;
  bool kern_critical = false;
  bool operator==(const TickSignals&) const = default;
};

// "Some(TickSignals { claude_count: 9, … })" or "None", for the trip line.
std::string debug_text(const std::optional<TickSignals>& signals);

struct SignalReading {
  std::optional<TickSignals> signals;
  bool ps_failed = false;
  bool kern_unavailable = false;
};

struct AutoState {
  std::uint32_t soft_ticks = 0;
  std::uint32_t hard_ticks = 0;
  std::uint32_t healthy_ticks = 0;
  std::uint32_t holds_ticks = 0;
  bool tripped = false;
};

struct RecommendState {
  std::optional<std::uint64_t> last_card_unix;
  bool card_outstanding = false;
};

struct BlindState {
  std::optional<std::uint64_t> last_warning_unix;
  std::uint32_t blind_ticks = 0;
};

struct WatcherState {
  AutoState autos;
  RecommendState recommend;
  BlindState blind;
  // A marker found on the first "auto" tick was left by an earlier run; it
  // is adopted as a trip so a healthy computer clears it after six ticks.
  bool stale_marker_checked = false;
};

enum class TickVerdict { None, Tripped, Cleared };

// Counts and sums the `claude` processes of the user `uid` in
// `ps -axo uid=,pid=,rss=,comm=,command=`: another account's agents are no
// runaway of this desktop's owner.
struct ProcessCount {
  std::uint64_t count = 0;
  std::uint64_t rss_bytes = 0;
};
ProcessCount count_claude_processes(std::string_view ps_output, std::uint64_t uid);

// One evaluation of a reading (counters saturate).
TickVerdict evaluate(AutoState& state, const TickSignals& signals);

// What the ps run gave: its output, or the reason it failed
// ("ps spawn: …" / "ps exited …").
using PsRunner = std::function<std::expected<std::string, std::string>()>;
// Critical pressure, or none when unreadable (with the reason).
using PressureReader = std::function<std::optional<bool>()>;

struct PushTarget {
  std::string user_id;
  std::optional<std::string> owner_pubkey_b64;
};

// Every outside effect of a tick, so tests can run ticks on fakes.
struct Env {
  std::function<std::string()> read_mode;
  std::function<SignalReading()> collect;
  std::function<std::uint64_t()> now_unix;
  std::function<PushTarget()> target;
  std::function<std::expected<void, push_approval::PushError>(const push_approval::ApprovalCard&)> send_card;
  std::function<std::expected<void, push_approval::PushError>(const push_approval::ClearCard&)> send_clear;
  std::filesystem::path marker;
};

// The real effects: mode file, ps and kernel pressure, system clock, the
// owner of the phone paired now, the relay push.
Env real_env();

// The listing of every process with its user (the ps run above).
std::expected<std::string, std::string> list_processes();

// Counts the processes of `uid` in the listing `ps` gives.
SignalReading collect_signals(const PsRunner& ps, const PressureReader& pressure, std::uint64_t host_ram_bytes,
                              std::uint64_t uid);
// This process's own user, the real listing and pressure.
SignalReading collect_signals();

// The phone paired now (app_state::current_push_target); no target after
// an unpair, so the watcher's cards then go nowhere.
PushTarget owner_push_target();
std::uint64_t now_unix();

void write_auto_trip_file(const std::filesystem::path& marker);
bool clear_auto_trip_file(const std::filesystem::path& marker);

void send_recommend_card(const Env& env, const std::optional<TickSignals>& signals);
// True when the blind cooldown is to be armed.
bool send_blind_warning(const Env& env);
void send_recommend_clear(const Env& env);

void tick(WatcherState& state, const Env& env);

// Starts the watcher thread once per process (not when
// TIVRA_KILL_SWITCH_WATCHER_DISABLED is exactly "1"). It ticks at once and
// then every 5 seconds, and stops ticking for good once the program has
// been uninstalled.
void start();

}  // namespace kill_switch_watcher
