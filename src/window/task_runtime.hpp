#pragma once
// The window shell's own task runtime: a small pool for the asynchronous
// commands and the setup hook's background tasks, and a separate pool for
// blocking work, so a long blocking job cannot starve the tasks.
#include <cstddef>
#include <functional>
#include <memory>

namespace window {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t task_threads = 4, std::size_t blocking_threads = 4);
  // Stops taking work and waits for running tasks.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Waits until every task given so far has finished (tests).
  void join();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace window
