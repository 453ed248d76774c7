#include "app_state/off_runtime_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "tivra_base/log.hpp"

namespace app_state {

OffRuntimePool::OffRuntimePool(boost::asio::execution_context& context, std::size_t limit)
    : boost::asio::execution_context::service(context),
      limit_(std::max<std::size_t>(limit, 1)),
      state_(std::make_shared<State>()) {}

OffRuntimePool::~OffRuntimePool() { shutdown(); }

void OffRuntimePool::submit(Job job) {
  State& s = *state_;
  std::string refused;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) {
      refused = "the runtime is shutting down";
    } else {
      s.queue.push_back(std::move(job));
      if (s.queue.size() <= s.waiting || s.threads.size() >= limit_) {
        s.wake.notify_one();
        return;
      }
      try {
        s.threads.emplace_back([state = state_] { work_loop(state); });
        s.peak = std::max(s.peak, s.threads.size());
        return;
      } catch (const std::exception& e) {
        // The threads already running take the job in turn; with none, it
        // can never run.
        if (!s.threads.empty()) {
          s.wake.notify_one();
          return;
        }
        refused = std::string("could not start a worker thread: ") + e.what();
        job = std::move(s.queue.back());
        s.queue.pop_back();
      }
    }
  }
  tivra_base::logf("[tivra-relay] background work refused: {}", refused);
  job(&refused);
}

void OffRuntimePool::work_loop(const std::shared_ptr<State>& state) {
  ::pthread_setname_np(::pthread_self(), "tivra-offrt");
  State& s = *state;
  std::unique_lock lock(s.mu);
  for (;;) {
    ++s.waiting;
    s.wake.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
    --s.waiting;
    if (s.stopping) return;
    Job job = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    try {
      job(nullptr);
    } catch (...) {
      // Jobs answer their own failures; this only keeps the thread alive.
      tivra_base::logf("[tivra-relay] background work threw after its answer");
    }
    job = nullptr;
    lock.lock();
  }
}

void OffRuntimePool::shutdown() {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  dropped.clear();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();  // the context ends from inside its own job
    else if (t.joinable()) t.join();
  }
}

std::size_t OffRuntimePool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

std::size_t OffRuntimePool::peak_threads() const {
  std::lock_guard lock(state_->mu);
  return state_->peak;
}

}  // namespace app_state
