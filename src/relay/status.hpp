#pragma once
// How the link is doing: the status record (last error, attempts, connected)
// and the lock-free observability counters.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace relay {

// Unix time in milliseconds from the system clock; 0 before 1970.
std::uint64_t now_unix_ms();

struct RelayStatus {
  std::optional<std::string> last_error;
  std::uint64_t reconnects = 0;  // attempts begun, the first included
  bool connected = false;
  friend bool operator==(const RelayStatus&, const RelayStatus&) = default;
};

// The status behind its mutex; each update holds the lock only for itself.
class SharedStatus {
 public:
  RelayStatus get() const;
  void begin_attempt();                      // reconnects + 1, connected = false
  void set_error(std::string text);          // last_error = text
  void set_connected();                      // connected = true, error cleared
  void set_dropped(std::string text);        // connected = false, last_error = text

 private:
  mutable std::mutex mutex_;
  RelayStatus status_;
};

// The state word: 0 reconnecting, 1 live, 2 stale.
enum : std::uint64_t { kStateReconnecting = 0, kStateLive = 1, kStateStale = 2 };

std::string state_word(std::uint64_t state);

struct RelayObsSnapshot {
  std::string state;
  std::uint64_t connects = 0;
  std::uint64_t reconnects = 0;
  std::uint64_t drops = 0;
  std::uint64_t frames_in = 0;
  std::uint64_t frames_out = 0;
  std::uint64_t peer_inbound = 0;
  std::optional<std::uint64_t> last_frame_secs_ago;
  std::optional<std::uint64_t> last_peer_secs_ago;
  friend bool operator==(const RelayObsSnapshot&, const RelayObsSnapshot&) = default;
};

struct RelayObservability {
  std::atomic<std::uint64_t> connects{0};
  std::atomic<std::uint64_t> reconnects{0};
  std::atomic<std::uint64_t> drops{0};
  std::atomic<std::uint64_t> frames_in{0};
  std::atomic<std::uint64_t> frames_out{0};
  std::atomic<std::uint64_t> pings{0};
  std::atomic<std::uint64_t> last_frame_ms{0};
  std::atomic<std::uint64_t> peer_inbound{0};
  std::atomic<std::uint64_t> last_peer_ms{0};
  std::atomic<std::uint64_t> connected_at_ms{0};
  std::atomic<std::uint64_t> state{kStateReconnecting};

  // connects + 1, connected_at_ms = now, state = live. Returns the new connects.
  std::uint64_t mark_connected();
  // peer_inbound + 1, last_peer_ms = now.
  void mark_peer_inbound();
  RelayObsSnapshot snapshot() const;
  RelayObsSnapshot snapshot_at(std::uint64_t now_ms) const;
};

// Whole seconds from `then_ms` to `now_ms` (0 when `then_ms` lies ahead).
std::uint64_t secs_between(std::uint64_t then_ms, std::uint64_t now_ms);

}  // namespace relay
