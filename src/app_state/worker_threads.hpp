#pragma once
// A bounded set of threads for blocking work. A thread starts only when
// work is queued and every started thread is busy, and at most `limit`
// exist at once, so a burst of work that hangs until its deadline waits its
// turn instead of making a thread per item. Threads beyond the resident
// ones may end after sitting idle for a while; the resident ones start
// with the set and stay.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace app_state {

struct WorkerThreadsSettings {
  // The threads' name as the system shows it (at most 15 bytes).
  const char* name = "tivra-worker";
  std::size_t limit = 16;
  // Started at once and never ended before stop().
  std::size_t resident = 0;
  // A thread beyond the resident ones ends after this long without work;
  // none: started threads stay until stop().
  std::optional<std::chrono::milliseconds> idle_exit;
};

class WorkerThreads {
 public:
  // Called once: with nullptr on a thread of the set to do its work, or
  // with the reason it will never run (stopped, or no thread could be
  // started for it and none exists).
  using Job = std::move_only_function<void(const std::string* refused)>;

  // Throws std::system_error when a resident thread cannot be started.
  explicit WorkerThreads(WorkerThreadsSettings settings);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void submit(Job job);

  // Queued work is dropped unrun, the threads finish what they run and are
  // joined (a thread that stops its own set is left to end by itself).
  // Later work is refused.
  void stop();

  // Threads started and not yet ended.
  std::size_t threads() const;
  // The most that ever existed at once.
  std::size_t peak_threads() const;
  std::size_t limit() const { return settings_.limit; }

 private:
  // Shared with the threads, so one that outlives the set (stopped from
  // inside its own job, or ending after an idle spell) still has it.
  struct State {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    std::size_t waiting = 0;  // threads blocked waiting for work
    std::size_t peak = 0;
    bool stopping = false;
  };
  static void work_loop(const std::shared_ptr<State>& state, const WorkerThreadsSettings& settings);
  // With the lock held; throws what std::thread throws.
  void start_thread_locked();

  const WorkerThreadsSettings settings_;
  std::shared_ptr<State> state_;
};

}  // namespace app_state
