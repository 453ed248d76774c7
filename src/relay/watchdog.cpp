#include "relay/watchdog.hpp"

#include <algorithm>

#include "relay/status.hpp"

namespace relay {

WatchdogResult watchdog_check(const WatchdogInput& in, const LinkSettings& settings) {
  std::uint64_t since = std::max(in.last_frame_ms, in.connected_at_ms);
  if (since != 0 && in.now_ms > since && in.now_ms - since > settings.half_open_limit_ms) {
    return {WatchdogVerdict::HalfOpen, in.now_ms - since};
  }
  if (in.last_peer_ms != 0 && in.now_ms > in.last_peer_ms &&
      in.now_ms - in.last_peer_ms > settings.peer_stale_limit_ms && in.state == kStateLive) {
    return {WatchdogVerdict::PeerStale, in.now_ms - in.last_peer_ms};
  }
  return {};
}

}  // namespace relay
