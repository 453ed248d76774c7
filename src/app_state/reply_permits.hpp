#pragma once
// At most 128 reply workers of the relay handler run at once: each takes a
// permit without waiting, and gives it back when it ends.
#include <optional>
#include <semaphore>

namespace app_state {

inline constexpr int REPLY_SPAWN_PERMIT_COUNT = 128;

// The process-wide semaphore (never resized).
inline std::counting_semaphore<REPLY_SPAWN_PERMIT_COUNT> REPLY_SPAWN_PERMITS{REPLY_SPAWN_PERMIT_COUNT};

// One taken permit; released when destroyed. Movable into a worker.
class ReplyPermit {
 public:
  ReplyPermit(ReplyPermit&& other) noexcept : held_(other.held_) { other.held_ = false; }
  ReplyPermit& operator=(ReplyPermit&&) = delete;
  ReplyPermit(const ReplyPermit&) = delete;
  ~ReplyPermit() {
    if (held_) REPLY_SPAWN_PERMITS.release();
  }

  // A permit when one is free, at once; nullopt otherwise.
  static std::optional<ReplyPermit> try_take() {
    if (!REPLY_SPAWN_PERMITS.try_acquire()) return std::nullopt;
    return ReplyPermit();
  }

 private:
  ReplyPermit() = default;
  bool held_ = true;
};

}  // namespace app_state
