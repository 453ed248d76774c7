#pragma once
// At most 128 reply workers of the relay handler run at once: each takes a
// permit without waiting, and gives it back when it ends. The requests
// whose answer waits on tmux may hold at most a quarter of them besides: a
// tmux server that stops answering ties up each such request for its
// deadlines, and a phone that keeps asking would otherwise hold every
// permit, so that no other request could be answered at all.
#include <optional>
#include <semaphore>

namespace app_state {

inline constexpr int REPLY_SPAWN_PERMIT_COUNT = 128;
// Far above the few terminal requests a phone has in flight while tmux
// answers in milliseconds (a burst of keystrokes after a reconnect
// included), and far below the whole.
inline constexpr int TMUX_REPLY_PERMIT_COUNT = 32;

using ReplySemaphore = std::counting_semaphore<REPLY_SPAWN_PERMIT_COUNT>;

// The process-wide semaphores (never resized).
inline ReplySemaphore REPLY_SPAWN_PERMITS{REPLY_SPAWN_PERMIT_COUNT};
inline ReplySemaphore TMUX_REPLY_PERMITS{TMUX_REPLY_PERMIT_COUNT};

// One taken permit; released when destroyed. Movable into a worker.
class ReplyPermit {
 public:
  ReplyPermit(ReplyPermit&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
  ReplyPermit& operator=(ReplyPermit&&) = delete;
  ReplyPermit(const ReplyPermit&) = delete;
  ~ReplyPermit() {
    if (pool_) pool_->release();
  }

  // A permit of `pool` when one is free, at once; nullopt otherwise.
  static std::optional<ReplyPermit> try_take(ReplySemaphore& pool = REPLY_SPAWN_PERMITS) {
    if (!pool.try_acquire()) return std::nullopt;
    return ReplyPermit(pool);
  }

 private:
  explicit ReplyPermit(ReplySemaphore& pool) : pool_(&pool) {}
  ReplySemaphore* pool_;
};

}  // namespace app_state
