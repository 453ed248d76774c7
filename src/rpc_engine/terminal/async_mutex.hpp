#pragma once
// A lock that a task can hold across awaits: waiting for it suspends the
// task instead of blocking its thread. Waiters are served in arrival
// order; the lock is handed straight to the next waiter on release.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace rpc_engine::terminal {

class AsyncMutex {
 public:
  class Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* owner) : owner_(owner) {}
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Lock() { release(); }
    bool owns() const { return owner_ != nullptr; }
    void release() {
      if (auto* o = std::exchange(owner_, nullptr)) o->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  boost::asio::awaitable<Lock> lock() {
    namespace asio = boost::asio;
    // Named, not a temporary inside the co_await (g++ 12).
    auto initiate = [this](auto handler) {
      std::unique_lock guard(mu_);
      if (!held_) {
        held_ = true;
        guard.unlock();
        resume(std::move(handler));
        return;
      }
      waiters_.emplace_back([handler = std::move(handler)]() mutable { resume(std::move(handler)); });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiate), asio::use_awaitable);
    co_return Lock(this);
  }

  bool try_lock_for_tests() {
    std::lock_guard guard(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    std::move_only_function<void()> next;
    {
      std::lock_guard guard(mu_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  template <class Handler>
  static void resume(Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
  }

  std::mutex mu_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

// The process-wide lock over session creation and tiv-window changes.
AsyncMutex& session_guard();

}  // namespace rpc_engine::terminal
