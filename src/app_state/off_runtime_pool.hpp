#pragma once
// The threads that run blocking work for one asio execution context. At
// most `limit` exist at once: a new one starts only when work is queued and
// every started thread is busy, so a burst of calls that each hang until
// their deadline (a stuck tmux server) waits its turn instead of making a
// thread per call. Started threads stay until the context shuts down.
#include <cstddef>
#include <utility>

#include <boost/asio/execution_context.hpp>

#include "app_state/worker_threads.hpp"

namespace app_state {

inline constexpr std::size_t kOffRuntimeThreads = 16;

class OffRuntimePool : public boost::asio::execution_context::service {
 public:
  // Called once: with nullptr on a pool thread to do its work, or with the
  // reason it will never run (no thread could be started for it).
  using Job = WorkerThreads::Job;

  static inline boost::asio::execution_context::id id;

  explicit OffRuntimePool(boost::asio::execution_context& context, std::size_t limit = kOffRuntimeThreads);
  ~OffRuntimePool() override;
  OffRuntimePool(const OffRuntimePool&) = delete;
  OffRuntimePool& operator=(const OffRuntimePool&) = delete;

  void submit(Job job) { threads_.submit(std::move(job)); }

  // Threads started and not yet ended.
  std::size_t threads() const { return threads_.threads(); }
  // The most that ever existed at once.
  std::size_t peak_threads() const { return threads_.peak_threads(); }
  std::size_t limit() const { return threads_.limit(); }

 private:
  // Queued work is dropped (its awaiting tasks go with the context) and the
  // threads finish what they run, then end.
  void shutdown() override { threads_.stop(); }

  WorkerThreads threads_;
};

}  // namespace app_state
