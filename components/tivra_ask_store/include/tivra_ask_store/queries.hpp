#pragma once
// The read side of the ask store, the hook program's approval claim and the
// cached health probe. Reads take no lock; the claim takes DB_LOCK only to
// consume an approval.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_ask_store/store.hpp"

namespace tivra_ask_store {

StoreResult<std::vector<AskRecord>> list_pending(const std::filesystem::path& path, std::int64_t limit,
                                                 std::optional<std::int64_t> window_index = std::nullopt);
StoreResult<std::vector<AskRecord>> list_resolved(const std::filesystem::path& path, std::int64_t limit);
StoreResult<std::vector<AskRecord>> read_for_feed(const std::filesystem::path& path, std::int64_t limit);
StoreResult<std::vector<AskRecord>> find_pending_blocking(const std::filesystem::path& path, std::int64_t limit);
StoreResult<std::vector<AskRecord>> find_answered_blocking(const std::filesystem::path& path, std::int64_t limit);
StoreResult<std::optional<AskRecord>> find_pending_for_window(const std::filesystem::path& path,
                                                              std::string_view tmux_window_id);

struct ClaimOutcome {
  enum class Kind { Approved, Denied, Pending, None };
  Kind kind = Kind::None;
  std::string ask_id;  // empty for None, unless declined_earlier
  // None only: the newest ask of the key was declined longer ago than the
  // claim bound, or put aside without an answer (discussed). The owner was
  // shown this very call and gave no yes, so only the owner may say yes to
  // it now: no reviewer takes it.
  bool declined_earlier = false;

  static ClaimOutcome approved(std::string id) { return {Kind::Approved, std::move(id)}; }
  static ClaimOutcome denied(std::string id) { return {Kind::Denied, std::move(id)}; }
  static ClaimOutcome pending(std::string id) { return {Kind::Pending, std::move(id)}; }
  static ClaimOutcome none() { return {}; }
  static ClaimOutcome none_after_denial(std::string id) { return {Kind::None, std::move(id), true}; }
  // "approved", "denied", "pending" or "none".
  std::string_view verdict() const;
  bool operator==(const ClaimOutcome&) const = default;
};

// How long after the tap an approval can still be claimed. The agent runs
// the action again as soon as it is told of the approval, so a claim comes
// within moments; the bound leaves room for a loaded machine and for the
// agent's own retries, and no more: an approval nobody used is not taken
// later by whatever runs the same action next.
inline constexpr double kApprovalClaimSeconds = 10 * 60;

// Where a claiming action runs: the tmux window it is asked from (its id and
// the tag of its server, empty when unknown) and its folder. A claim with a
// scope takes only an approval posted from that window for that folder, and
// reports only on the asks posted so.
struct ClaimScope {
  std::string tmux_window_id;
  std::string tmux_server;
  std::string work_folder;
  // The window could not be told (tmux gave no answer): the asks of the
  // folder from every window are looked at, and only to report a card still
  // waiting or a No that stands; no approval is taken, since it may be
  // another tab's.
  bool window_untold = false;
};

// Consumes the newest answered, blocking, unconsumed approval of the gate
// key (within the scope, when given) that was answered at most
// kApprovalClaimSeconds before `now`; else reports the newest ask of the
// gate key (within the scope): pending, denied (a No tapped at most
// kApprovalClaimSeconds before `now`; an older one, or an ask resolved
// without an answer, is none, declined earlier) or none. `now` is unix seconds; absent means the wall clock.
StoreResult<ClaimOutcome> claim_approval(const std::filesystem::path& path, std::string_view gate_key,
                                         std::optional<double> now = std::nullopt,
                                         const std::optional<ClaimScope>& scope = std::nullopt);

// The stored role of the option the user chose, if any.
std::optional<std::string> answered_role(const AskRecord& record);

// The last probe of is_healthy: when it started and what it found.
struct HealthProbe {
  std::chrono::steady_clock::time_point started;
  bool healthy = false;
};
struct HealthProbeCache {
  std::mutex mutex;
  std::optional<HealthProbe> last;
};
extern HealthProbeCache HEALTH_PROBE_CACHE;

// Whether the store at db_path() opens and answers "SELECT 1"; cached 5 s.
// Does not create the store's folder.
bool is_healthy();
// The same probe on a given path, uncached.
bool probe_health(const std::filesystem::path& path);

}  // namespace tivra_ask_store
