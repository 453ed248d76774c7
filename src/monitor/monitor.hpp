#pragma once
// Admission of phone-started work (chats and GitHub operations): refused
// while a kill-switch marker exists, otherwise capped in total and per pair
// by a budget that follows the machine's memory tier.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace monitor {

enum class OpKind { Chat, Gh };
enum class HardwareTier { Constrained, Standard, High };

struct TierBudget {
  std::uint64_t max_concurrent_chats_total;
  std::uint64_t max_concurrent_chats_per_pair;
  std::uint64_t max_concurrent_gh_total;
  std::uint64_t max_concurrent_gh_per_pair;
  bool operator==(const TierBudget&) const = default;
};

HardwareTier tier_for_ram_bytes(std::uint64_t bytes);
TierBudget budget_for(HardwareTier tier);
std::string_view tier_name(HardwareTier tier);  // "Constrained", "Standard", "High"
// "TierBudget { max_concurrent_chats_total: 2, ... }"
std::string budget_text(const TierBudget& budget);

// $HOME joined with `relative` ("." when HOME is unset).
std::filesystem::path home_relative(const std::filesystem::path& relative);

// The machine's total memory, read once per process (0 when unreadable,
// after one log line).
std::uint64_t cached_ram_bytes();

struct AcquireError {
  enum class Kind { KillSwitchTripped, GlobalLimitReached, PerPairLimitReached };
  Kind kind;
  bool master = false;  // KillSwitchTripped: which marker
  OpKind op = OpKind::Chat;
  std::uint64_t current = 0;
  std::uint64_t limit = 0;
  std::string message() const;
};

struct SharedState;

// One admitted piece of work; dropping it gives the slot back.
class Permit {
 public:
  Permit(std::shared_ptr<SharedState> state, std::string pair_id, OpKind kind);
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&&) = delete;
  Permit(const Permit&) = delete;
  ~Permit();

  OpKind kind() const { return kind_; }
  const std::string& pair_id() const { return pair_id_; }

 private:
  std::shared_ptr<SharedState> state_;
  std::string pair_id_;
  OpKind kind_;
};

// A cheap handle; copies share one state.
class Monitor {
 public:
  // Tier from the machine's memory; writes "[tivra-monitor] hardware tier=…".
  static Monitor from_host();
  // Marker paths from TIVRA_MASTER_KILL_SWITCH_PATH / TIVRA_KILL_SWITCH_PATH,
  // else ~/.claude/kill_switch and ~/.claude/kill_switch_tivra.
  static Monitor with_budget(HardwareTier tier, TierBudget budget);

  std::expected<Permit, AcquireError> try_acquire(std::string_view pair_id, OpKind kind) const;

  HardwareTier tier() const;
  TierBudget budget() const;
  const std::filesystem::path& master_kill_switch_path() const;
  const std::filesystem::path& tivra_kill_switch_path() const;

 private:
  explicit Monitor(std::shared_ptr<SharedState> state) : state_(std::move(state)) {}
  std::shared_ptr<SharedState> state_;
};

}  // namespace monitor
