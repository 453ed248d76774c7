#pragma once
// Remembers, per sending phone, the most recent message ids seen, so a
// message the phone resends is acknowledged again but acted on only once.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace mid_dedup {

struct PeerMids {
  std::deque<std::string> order;  // least recently seen first
  std::unordered_set<std::string> seen;
};

struct MidDedupInner {
  std::deque<std::string> peer_order;  // least recently touched first
  std::unordered_map<std::string, PeerMids> peers;
};

class MidDedup {
 public:
  static constexpr std::size_t kMaxPeers = 64;
  static constexpr std::size_t kMaxMidsPerPeer = 512;

  // True when this mid was already recorded for this peer; records it
  // (as the most recent) either way, in one step under the lock.
  bool check_and_record(std::string_view peer, std::string_view mid);
  // True when this mid was recorded for this peer (it is then the most
  // recent again); records nothing new, so a message not acted on stays
  // unknown and its resend is taken as new.
  bool seen_before(std::string_view peer, std::string_view mid);

  static void touch_and_record(MidDedupInner& inner, std::string_view peer, std::string_view mid);

  std::size_t peer_count() const;
  std::size_t mid_count(std::string_view peer) const;

 private:
  mutable std::mutex mutex_;
  MidDedupInner inner_;
};

}  // namespace mid_dedup
