#pragma once
// The watchdog's verdict on one tick, from the observability values alone.
#include <cstdint>

#include "relay/settings.hpp"

namespace relay {

struct WatchdogInput {
  std::uint64_t now_ms = 0;
  std::uint64_t last_frame_ms = 0;    // 0: no frame yet
  std::uint64_t connected_at_ms = 0;  // registration time of this connection
  std::uint64_t last_peer_ms = 0;     // 0: no envelope yet
  std::uint64_t state = 0;
};

enum class WatchdogVerdict { Nothing, HalfOpen, PeerStale };

struct WatchdogResult {
  WatchdogVerdict verdict = WatchdogVerdict::Nothing;
  std::uint64_t age_ms = 0;
};

// Half-open: no transport frame for more than the limit, measured from the
// later of the last frame and this connection's registration, so a frame
// from before an outage cannot condemn a fresh connection. Otherwise peer
// stale: a live link whose phone has sent nothing for more than its limit.
WatchdogResult watchdog_check(const WatchdogInput& in, const LinkSettings& settings);

}  // namespace relay
