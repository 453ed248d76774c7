#pragma once
// The desktop program's process-wide state, built once (app_state::STATE).
//
// Several members are parts the messaging layer owns; they are held here
// through forward declarations so this header stays light (include the
// part's own header to use it). build_shared_parts() creates them empty.
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <string>

#include "crypto/keypair.hpp"
#include "monitor/monitor.hpp"
#include "pair_store/database.hpp"

namespace pairing { struct PairSession; }
namespace relay { class RelayHandle; }
namespace mid_dedup { class MidDedup; }
namespace outbound_resend { class OutboundResend; }
namespace xfer { class XferReassembler; }

namespace app_state {

// An optional value behind its own mutex (empty = null).
template <typename T>
class Slot {
 public:
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Stores `value` only when empty; gives what the slot holds afterwards.
  std::shared_ptr<T> set_if_empty(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
    return value_;
  }
  // Runs `fn` on the held value (null when empty) with the lock held
  // throughout, so a check and the replacement it leads to are one step.
  template <typename Fn>
  decltype(auto) with_lock(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }
  std::shared_ptr<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, nullptr);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

struct AppState {
  crypto::KeyPair keypair;                                     // the desktop identity
  Slot<pairing::PairSession> pair_session;                     // pending pairing, empty at start
  Slot<relay::RelayHandle> relay_handle;                       // filled once by the relay start
  std::shared_ptr<pair_store::Database> pair_store;            // sessions.db
  monitor::Monitor monitor;                                    // admission of phone-started work
  std::shared_ptr<mid_dedup::MidDedup> mid_dedup;              // phone message ids seen
  std::shared_ptr<outbound_resend::OutboundResend> outbound_resend;  // sealed replies awaiting acks
  std::shared_ptr<xfer::XferReassembler> xfer_reassembler;     // chunked transfers in flight
  // Held across a whole relay start, so overlapping starts make one link
  // and one resend ticker.
  std::mutex relay_start_mutex;

  // Loads the identity, opens sessions.db, builds the monitor and the
  // shared parts. The error is the whole fatal message ("keystore must be
  // readable at startup: …" or "sessions.db must be openable at startup: …").
  static std::expected<std::shared_ptr<AppState>, std::string> build();
};

// Creates the empty shared parts (de-duplication, resend buffer,
// reassembler), once, before anyone else sees the state.
void build_shared_parts(AppState& state);

// The one AppState of the process, built on first use (concurrent first
// users wait); a failure to build writes the fatal message and ends the
// program with status 1.
class LazyState {
 public:
  const std::shared_ptr<AppState>& get() const;
  AppState* operator->() const { return get().get(); }
  AppState& operator*() const { return *get(); }
  // The state when something has built it already, else null; never builds.
  AppState* if_built() const;
};

inline constexpr LazyState STATE{};

}  // namespace app_state
