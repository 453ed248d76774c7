#pragma once
// The device-flow pollers: at most one per pair, since a pair holds one
// GitHub sign-in. A new sign-in hands its device code to the pair's
// poller, which drops the older flow at once (it stops waiting and never
// stores its token) and polls the new one; the poller's thread ends with
// the pair's last flow.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "connectors/github_device.hpp"

namespace connectors::github_device {

class DevicePollers {
 public:
  // Polls `in` for its pair from now on, replacing the pair's earlier
  // flow. Throws std::system_error when no thread can be started.
  void start(PollerInputs in);
  // Poller threads running now.
  std::size_t live() const;

 private:
  struct Slot;
  class SlotTurn;
  void run(const std::string& pair_id, const std::shared_ptr<Slot>& slot);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

// The process's pollers.
DevicePollers& device_pollers();

}  // namespace connectors::github_device
