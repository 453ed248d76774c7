#include "app_state/worker_threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "tivra_base/log.hpp"

namespace app_state {

WorkerThreads::WorkerThreads(WorkerThreadsSettings settings)
    : settings_([&] {
        settings.limit = std::max<std::size_t>(settings.limit, 1);
        settings.resident = std::min(settings.resident, settings.limit);
        return settings;
      }()),
      state_(std::make_shared<State>()) {
  std::lock_guard lock(state_->mu);
  try {
    while (state_->threads.size() < settings_.resident) start_thread_locked();
  } catch (...) {
    state_->stopping = true;
    state_->wake.notify_all();
    for (auto& t : state_->threads) t.detach();
    throw;
  }
}

WorkerThreads::~WorkerThreads() { stop(); }

void WorkerThreads::start_thread_locked() {
  State& s = *state_;
  s.threads.emplace_back([state = state_, settings = settings_] { work_loop(state, settings); });
  s.peak = std::max(s.peak, s.threads.size());
}

void WorkerThreads::submit(Job job) {
  State& s = *state_;
  std::string refused;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) {
      refused = "the runtime is shutting down";
    } else {
      s.queue.push_back(std::move(job));
      if (s.queue.size() <= s.waiting || s.threads.size() >= settings_.limit) {
        s.wake.notify_one();
        return;
      }
      try {
        start_thread_locked();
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

void WorkerThreads::work_loop(const std::shared_ptr<State>& state, const WorkerThreadsSettings& settings) {
  ::pthread_setname_np(::pthread_self(), settings.name);
  State& s = *state;
  std::unique_lock lock(s.mu);
  for (;;) {
    ++s.waiting;
    auto ready = [&s] { return s.stopping || !s.queue.empty(); };
    bool woken = true;
    if (settings.idle_exit) woken = s.wake.wait_for(lock, *settings.idle_exit, ready);
    else s.wake.wait(lock, ready);
    --s.waiting;
    if (s.stopping) return;
    if (!woken) {
      if (s.threads.size() <= settings.resident) continue;
      // Idle too long and not needed: leave the set. The thread is
      // detached, so nobody joins it; it touches nothing after this.
      auto self = std::find_if(s.threads.begin(), s.threads.end(),
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
      if (self != s.threads.end()) {
        self->detach();
        s.threads.erase(self);
      }
      return;
    }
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

void WorkerThreads::stop() {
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
    if (t.get_id() == std::this_thread::get_id()) t.detach();  // stopped from inside its own job
    else if (t.joinable()) t.join();
  }
}

std::size_t WorkerThreads::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

std::size_t WorkerThreads::peak_threads() const {
  std::lock_guard lock(state_->mu);
  return state_->peak;
}

}  // namespace app_state
