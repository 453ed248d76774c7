#include "connectors/github_device_pollers.hpp"

#include <condition_variable>
#include <optional>
#include <utility>

#include "pair_store/database.hpp"
#include "tivra_base/guarded_thread.hpp"

namespace connectors::github_device {

struct DevicePollers::Slot {
  std::condition_variable wake;
  std::optional<PollerInputs> next;  // the newest flow, until the poller takes it
  std::uint64_t generation = 0;      // counts the pair's flows
};

// All under the pollers' one lock: a flow is replaced exactly when the
// slot's generation moves on.
class DevicePollers::SlotTurn final : public FlowTurn {
 public:
  SlotTurn(DevicePollers& owner, Slot& slot, std::uint64_t generation)
      : owner_(owner), slot_(slot), generation_(generation) {}

  bool current() override {
    std::lock_guard lock(owner_.mu_);
    return slot_.generation == generation_;
  }
  bool sleep(std::chrono::steady_clock::duration wait) override {
    std::unique_lock lock(owner_.mu_);
    return !slot_.wake.wait_for(lock, wait, [&] { return slot_.generation != generation_; });
  }
  bool keep_if_current(const std::function<void()>& keep) override {
    std::lock_guard lock(owner_.mu_);
    if (slot_.generation != generation_) return false;
    keep();
    return true;
  }

 private:
  DevicePollers& owner_;
  Slot& slot_;
  const std::uint64_t generation_;
};

void DevicePollers::start(PollerInputs in) {
  const std::string pair_id = pair_store::pair_id_for(in.phone_key, in.desktop_key);
  std::lock_guard lock(mu_);
  if (auto it = slots_.find(pair_id); it != slots_.end()) {
    // The pair's poller is running: it takes the new flow over.
    it->second->next = std::move(in);
    ++it->second->generation;
    it->second->wake.notify_all();
    return;
  }
  auto slot = std::make_shared<Slot>();
  slot->next = std::move(in);
  slot->generation = 1;
  slots_.emplace(pair_id, slot);
  try {
    tivra_base::start_detached_thread("tivra-gh-device", [this, pair_id, slot] { run(pair_id, slot); });
  } catch (...) {
    slots_.erase(pair_id);
    throw;
  }
}

void DevicePollers::run(const std::string& pair_id, const std::shared_ptr<Slot>& slot) {
  for (;;) {
    PollerInputs in;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mu_);
      if (!slot->next) {
        slots_.erase(pair_id);
        return;
      }
      in = std::move(*slot->next);
      slot->next.reset();
      generation = slot->generation;
    }
    SlotTurn turn(*this, *slot, generation);
    // A flow that throws ends alone; the slot still passes to the next.
    tivra_base::run_guarded("GitHub device poll", [&] { (void)poll_for_token(in, turn); });
  }
}

std::size_t DevicePollers::live() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

DevicePollers& device_pollers() {
  static auto* pollers = new DevicePollers();  // never destroyed: its threads may outlive main
  return *pollers;
}

}  // namespace connectors::github_device
