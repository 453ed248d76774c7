#include "rpc_engine/ask_store/upgrade_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"

namespace rpc_engine::ask_store::upgrade_pool {

namespace {

struct Job {
  std::string thread_name;
  std::function<void()> run;
};

// Process-wide; its workers live as long as the process, sleeping while
// the queue is empty.
class Pool {
 public:
  bool submit(Job job) {
    std::unique_lock lk(mu_);
    queue_.push_back(std::move(job));
    ++backlog_;
    if (workers_ < kUpgradeWorkers && idle_ == 0) {
      try {
        tivra_base::start_detached_thread("card-upgrade", [this] { work(); });
        ++workers_;
      } catch (const std::system_error& e) {
        if (workers_ == 0) {  // nobody would ever run it
          queue_.pop_back();
          --backlog_;
          tivra_base::logf("[card-upgrade] could not start a worker: {}", e.what());
          return false;
        }
      }
    }
    lk.unlock();
    cv_.notify_one();
    return true;
  }

  std::size_t backlog() {
    std::lock_guard lk(mu_);
    return backlog_;
  }

 private:
  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lk(mu_);
        ++idle_;
        cv_.wait(lk, [this] { return !queue_.empty(); });
        --idle_;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      ::pthread_setname_np(::pthread_self(), job.thread_name.substr(0, 15).c_str());
      tivra_base::run_guarded("card upgrade job", job.run);
      std::lock_guard lk(mu_);
      --backlog_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  std::size_t backlog_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: detached workers use it
  return *p;
}

}  // namespace

bool submit(std::string thread_name, std::function<void()> job) {
  return pool().submit(Job{std::move(thread_name), std::move(job)});
}

std::size_t backlog() { return pool().backlog(); }

}  // namespace rpc_engine::ask_store::upgrade_pool
