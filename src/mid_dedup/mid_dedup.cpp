#include "mid_dedup/mid_dedup.hpp"

#include <algorithm>

namespace mid_dedup {
namespace {

void move_to_back(std::deque<std::string>& queue, std::string_view value) {
  auto it = std::find(queue.begin(), queue.end(), value);
  if (it != queue.end()) queue.erase(it);
  queue.emplace_back(value);
}

}  // namespace

void MidDedup::touch_and_record(MidDedupInner& inner, std::string_view peer, std::string_view mid) {
  move_to_back(inner.peer_order, peer);
  PeerMids& window = inner.peers[std::string(peer)];
  std::string key(mid);
  if (window.seen.contains(key)) {
    move_to_back(window.order, mid);
  } else {
    window.seen.insert(key);
    window.order.push_back(std::move(key));
  }
  while (window.order.size() > kMaxMidsPerPeer) {
    window.seen.erase(window.order.front());
    window.order.pop_front();
  }
  while (inner.peer_order.size() > kMaxPeers) {
    inner.peers.erase(inner.peer_order.front());
    inner.peer_order.pop_front();
  }
}

bool MidDedup::check_and_record(std::string_view peer, std::string_view mid) {
  std::lock_guard lock(mutex_);
  bool seen = false;
  if (auto it = inner_.peers.find(std::string(peer)); it != inner_.peers.end())
    seen = it->second.seen.contains(std::string(mid));
  touch_and_record(inner_, peer, mid);
  return seen;
}

bool MidDedup::seen_before(std::string_view peer, std::string_view mid) {
  std::lock_guard lock(mutex_);
  auto it = inner_.peers.find(std::string(peer));
  if (it == inner_.peers.end() || !it->second.seen.contains(std::string(mid))) return false;
  touch_and_record(inner_, peer, mid);
  return true;
}

std::size_t MidDedup::peer_count() const {
  std::lock_guard lock(mutex_);
  return inner_.peer_order.size();
}

std::size_t MidDedup::mid_count(std::string_view peer) const {
  std::lock_guard lock(mutex_);
  auto it = inner_.peers.find(std::string(peer));
  return it == inner_.peers.end() ? 0 : it->second.order.size();
}

}  // namespace mid_dedup
