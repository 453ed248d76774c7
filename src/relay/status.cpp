#include "relay/status.hpp"

#include <chrono>
#include <utility>

namespace relay {

std::uint64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

RelayStatus SharedStatus::get() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void SharedStatus::begin_attempt() {
  std::lock_guard lock(mutex_);
  ++status_.reconnects;
  status_.connected = false;
}

void SharedStatus::set_error(std::string text) {
  std::lock_guard lock(mutex_);
  status_.last_error = std::move(text);
}

void SharedStatus::set_connected() {
  std::lock_guard lock(mutex_);
  status_.connected = true;
  status_.last_error.reset();
}

void SharedStatus::set_dropped(std::string text) {
  std::lock_guard lock(mutex_);
  status_.connected = false;
  status_.last_error = std::move(text);
}

std::string state_word(std::uint64_t state) {
  if (state == kStateLive) return "live";
  if (state == kStateStale) return "stale";
  return "reconnecting";
}

std::uint64_t secs_between(std::uint64_t then_ms, std::uint64_t now_ms) {
  return now_ms > then_ms ? (now_ms - then_ms) / 1000 : 0;
}

std::uint64_t RelayObservability::mark_connected() {
  std::uint64_t n = connects.fetch_add(1) + 1;
  connected_at_ms.store(now_unix_ms());
  state.store(kStateLive);
  return n;
}

void RelayObservability::mark_peer_inbound() {
  peer_inbound.fetch_add(1);
  last_peer_ms.store(now_unix_ms());
}

RelayObsSnapshot RelayObservability::snapshot() const { return snapshot_at(now_unix_ms()); }

RelayObsSnapshot RelayObservability::snapshot_at(std::uint64_t now_ms) const {
  RelayObsSnapshot s;
  s.state = state_word(state.load());
  s.connects = connects.load();
  s.reconnects = reconnects.load();
  s.drops = drops.load();
  s.frames_in = frames_in.load();
  s.frames_out = frames_out.load();
  s.peer_inbound = peer_inbound.load();
  if (std::uint64_t t = last_frame_ms.load(); t != 0) s.last_frame_secs_ago = secs_between(t, now_ms);
  if (std::uint64_t t = last_peer_ms.load(); t != 0) s.last_peer_secs_ago = secs_between(t, now_ms);
  return s;
}

}  // namespace relay
