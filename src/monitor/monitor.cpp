#include "monitor/monitor.hpp"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/host_memory.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"

namespace monitor {
namespace {

constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

std::string_view kind_text(OpKind k) { return k == OpKind::Chat ? "chat" : "gh"; }

bool marker_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

struct PairCounters {
  std::uint64_t chats = 0;
  std::uint64_t gh = 0;
};

}  // namespace

struct SharedState {
  std::filesystem::path master_kill_switch_path;
  std::filesystem::path tivra_kill_switch_path;
  TierBudget budget;
  HardwareTier tier;
  std::mutex mutex;
  std::unordered_map<std::string, PairCounters> per_pair;
  std::uint64_t total_chats = 0;
  std::uint64_t total_gh = 0;
};

HardwareTier tier_for_ram_bytes(std::uint64_t bytes) {
  if (bytes <= 20 * GIB) return HardwareTier::Constrained;
  if (bytes <= 72 * GIB) return HardwareTier::Standard;
  return HardwareTier::High;
}

TierBudget budget_for(HardwareTier tier) {
  switch (tier) {
    case HardwareTier::Constrained: return {2, 1, 4, 2};
    case HardwareTier::Standard: return {4, 2, 8, 4};
    case HardwareTier::High: return {8, 4, 16, 8};
  }
  return {2, 1, 4, 2};
}

std::string_view tier_name(HardwareTier tier) {
  switch (tier) {
    case HardwareTier::Constrained: return "Constrained";
    case HardwareTier::Standard: return "Standard";
    case HardwareTier::High: return "High";
  }
  return "Constrained";
}

std::string budget_text(const TierBudget& b) {
  return fmt::format(
      "TierBudget {{ max_concurrent_chats_total: {}, max_concurrent_chats_per_pair: {}, max_concurrent_gh_total: {}, "
      "max_concurrent_gh_per_pair: {} }}",
      b.max_concurrent_chats_total, b.max_concurrent_chats_per_pair, b.max_concurrent_gh_total,
      b.max_concurrent_gh_per_pair);
}

std::filesystem::path home_relative(const std::filesystem::path& relative) {
  return tivra_base::paths::home_or_dot() / relative;
}

std::uint64_t cached_ram_bytes() {
  static const std::uint64_t bytes = [] {
    auto read = platform::host_total_ram_bytes();
    if (read) return *read;
    tivra_base::log_line("[tivra-monitor] " + read.error() + " — defaulting to Constrained tier");
    return std::uint64_t{0};
  }();
  return bytes;
}

std::string AcquireError::message() const {
  switch (kind) {
    case Kind::KillSwitchTripped: return fmt::format("kill switch tripped ({})", master ? "master" : "tivra");
    case Kind::GlobalLimitReached: return fmt::format("global {} limit reached ({}/{})", kind_text(op), current, limit);
    case Kind::PerPairLimitReached:
      return fmt::format("per-pair {} limit reached ({}/{})", kind_text(op), current, limit);
  }
  return "kill switch tripped (master)";
}

Monitor Monitor::from_host() {
  const std::uint64_t bytes = cached_ram_bytes();
  const HardwareTier tier = tier_for_ram_bytes(bytes);
  const TierBudget budget = budget_for(tier);
  tivra_base::logf("[tivra-monitor] hardware tier={} ram_bytes={} budget={}", tier_name(tier), bytes,
                   budget_text(budget));
  return with_budget(tier, budget);
}

Monitor Monitor::with_budget(HardwareTier tier, TierBudget budget) {
  auto state = std::make_shared<SharedState>();
  auto path_from = [](const char* var, const char* fallback) {
    if (auto v = tivra_base::env_get(var)) return std::filesystem::path(*v);
    return home_relative(fallback);
  };
  state->master_kill_switch_path = path_from("TIVRA_MASTER_KILL_SWITCH_PATH", ".claude/kill_switch");
  state->tivra_kill_switch_path = path_from("TIVRA_KILL_SWITCH_PATH", ".claude/kill_switch_tivra");
  state->budget = budget;
  state->tier = tier;
  return Monitor(std::move(state));
}

std::expected<Permit, AcquireError> Monitor::try_acquire(std::string_view pair_id, OpKind kind) const {
  std::lock_guard lock(state_->mutex);
  if (marker_exists(state_->master_kill_switch_path))
    return std::unexpected(AcquireError{AcquireError::Kind::KillSwitchTripped, true});
  if (marker_exists(state_->tivra_kill_switch_path))
    return std::unexpected(AcquireError{AcquireError::Kind::KillSwitchTripped, false});
  const bool chat = kind == OpKind::Chat;
  std::uint64_t& total = chat ? state_->total_chats : state_->total_gh;
  const std::uint64_t total_limit =
      chat ? state_->budget.max_concurrent_chats_total : state_->budget.max_concurrent_gh_total;
  if (total >= total_limit)
    return std::unexpected(AcquireError{AcquireError::Kind::GlobalLimitReached, false, kind, total, total_limit});
  auto [it, inserted] = state_->per_pair.try_emplace(std::string(pair_id));
  std::uint64_t& mine = chat ? it->second.chats : it->second.gh;
  const std::uint64_t pair_limit =
      chat ? state_->budget.max_concurrent_chats_per_pair : state_->budget.max_concurrent_gh_per_pair;
  if (mine >= pair_limit) {
    const std::uint64_t current = mine;
    if (inserted) state_->per_pair.erase(it);  // a refusal changes nothing
    return std::unexpected(AcquireError{AcquireError::Kind::PerPairLimitReached, false, kind, current, pair_limit});
  }
  ++mine;
  ++total;
  return Permit(state_, std::string(pair_id), kind);
}

HardwareTier Monitor::tier() const { return state_->tier; }
TierBudget Monitor::budget() const { return state_->budget; }
const std::filesystem::path& Monitor::master_kill_switch_path() const { return state_->master_kill_switch_path; }
const std::filesystem::path& Monitor::tivra_kill_switch_path() const { return state_->tivra_kill_switch_path; }

Permit::Permit(std::shared_ptr<SharedState> state, std::string pair_id, OpKind kind)
    : state_(std::move(state)), pair_id_(std::move(pair_id)), kind_(kind) {}

Permit::~Permit() {
  if (!state_) return;  // moved from
  std::lock_guard lock(state_->mutex);
  const bool chat = kind_ == OpKind::Chat;
  auto it = state_->per_pair.find(pair_id_);
  if (it == state_->per_pair.end()) {
    tivra_base::logf("[tivra-monitor] BUG: Permit drop found no entry for pair={} — counter invariant broken",
                     pair_id_);
  } else {
    std::uint64_t& mine = chat ? it->second.chats : it->second.gh;
    if (mine > 0)
      --mine;
    else
      tivra_base::logf("[tivra-monitor] BUG: Permit drop saw {}=0 for pair={} — counter invariant broken",
                       chat ? "chats" : "gh", pair_id_);
    if (it->second.chats == 0 && it->second.gh == 0) state_->per_pair.erase(it);
  }
  std::uint64_t& total = chat ? state_->total_chats : state_->total_gh;
  if (total > 0)
    --total;
  else
    tivra_base::logf("[tivra-monitor] BUG: Permit drop saw {}=0 for pair={} — total-counter invariant broken",
                     chat ? "total_chats" : "total_gh", pair_id_);
}

}  // namespace monitor
