#include "window/task_runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "tivra_base/guarded_thread.hpp"

namespace window {

struct TaskRuntime::Pools {
  boost::asio::thread_pool tasks;
  boost::asio::thread_pool blocking;
  Pools(std::size_t t, std::size_t b) : tasks(t), blocking(b) {}
};

namespace {

// A task that throws must not take the pool thread (and the program) down.
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] { tivra_base::run_guarded("window task", task); };
}

}  // namespace

TaskRuntime::TaskRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(task_threads, blocking_threads)) {}

TaskRuntime::~TaskRuntime() { join(); }

void TaskRuntime::spawn(std::function<void()> task) { boost::asio::post(pools_->tasks, guarded(std::move(task))); }

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(pools_->blocking, guarded(std::move(task)));
}

void TaskRuntime::join() {
  pools_->tasks.join();
  pools_->blocking.join();
}

}  // namespace window
