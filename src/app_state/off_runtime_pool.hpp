#pragma once
// The threads that run blocking work for one asio execution context. At
// most `limit` exist at once: a new one starts only when work is queued and
// every started thread is busy, so a burst of calls that each hang until
// their deadline (a stuck tmux server) waits its turn instead of making a
// thread per call. Started threads stay until the context shuts down.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/execution_context.hpp>

namespace app_state {

inline constexpr std::size_t kOffRuntimeThreads = 16;

class OffRuntimePool : public boost::asio::execution_context::service {
 public:
  // Called once: with nullptr on a pool thread to do its work, or with the
  // reason it will never run (no thread could be started for it).
  using Job = std::move_only_function<void(const std::string* refused)>;

  static inline boost::asio::execution_context::id id;

  explicit OffRuntimePool(boost::asio::execution_context& context, std::size_t limit = kOffRuntimeThreads);
  ~OffRuntimePool() override;
  OffRuntimePool(const OffRuntimePool&) = delete;
  OffRuntimePool& operator=(const OffRuntimePool&) = delete;

  void submit(Job job);

  // Threads started and not yet ended.
  std::size_t threads() const;
  // The most that ever existed at once.
  std::size_t peak_threads() const;
  std::size_t limit() const { return limit_; }

 private:
  // Queued work is dropped (its awaiting tasks go with the context) and the
  // threads finish what they run, then end.
  void shutdown() override;

  // Shared with the threads, so one that outlives the pool (the context
  // was destroyed by its own job) still has it.
  struct State {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    std::size_t waiting = 0;  // threads blocked waiting for work
    std::size_t peak = 0;
    bool stopping = false;
  };
  static void work_loop(const std::shared_ptr<State>& state);

  const std::size_t limit_;
  std::shared_ptr<State> state_;
};

}  // namespace app_state
