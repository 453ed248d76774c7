#pragma once
// The link's three queues. Senders (the handle's copies, on any thread) never
// wait; the link task polls them and is woken through `Wakeup` when an item
// arrives or the last sender goes.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace relay {

// How a sender pokes the link task. The task attaches its poke while it runs
// and detaches it when it ends; a poke with nobody attached is dropped.
class Wakeup {
 public:
  void attach(std::function<void()> poke) {
    std::lock_guard lock(mutex_);
    poke_ = std::move(poke);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    poke_ = nullptr;
  }
  void notify() {
    std::lock_guard lock(mutex_);
    if (poke_) poke_();
  }

 private:
  std::mutex mutex_;
  std::function<void()> poke_;
};

enum class PushResult { Queued, Full, Closed };

template <class T>
class LinkQueue {
 public:
  // capacity 0: unbounded.
  LinkQueue(std::size_t capacity, Wakeup& wakeup) : capacity_(capacity), wakeup_(&wakeup) {}

  PushResult push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return PushResult::Closed;
      if (capacity_ != 0 && items_.size() >= capacity_) return PushResult::Full;
      items_.push_back(std::move(item));
    }
    wakeup_->notify();
    return PushResult::Queued;
  }

  // Every sender is gone: once drained, the queue reports itself ended.
  void close_senders() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    wakeup_->notify();
  }

  // The task has ended: queued items are dropped, later pushes refused.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }

  // Ready to be served: an item waits, or the queue has ended.
  bool ready() const {
    std::lock_guard lock(mutex_);
    return !items_.empty() || senders_gone_;
  }

  // An item, or nullopt when the queue has ended (closed and empty).
  std::optional<T> pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
  Wakeup* wakeup_;
};

}  // namespace relay
