#pragma once
// An asio execution context over a WorkerThreads set: a thread pool whose
// threads start only as work needs them, up to a bound, and whose extra
// threads end again after an idle spell. Unlike boost::asio::thread_pool
// it can be given a bound far above what is usually in flight (a pool for
// work that waits on children and HTTP) without holding that many threads
// while nothing happens.
//
// Its executor can be used wherever Asio takes one (post, co_spawn,
// any_io_executor). Work never runs inside execute(); work still queued
// when the pool is destroyed is dropped, as boost::asio::thread_pool does.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "app_state/worker_threads.hpp"

namespace app_state {

class ElasticPool : public boost::asio::execution_context {
 public:
  class executor_type {
   public:
    explicit executor_type(ElasticPool& pool) noexcept : pool_(&pool) {}

    ElasticPool& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& f) const {
      pool_->threads_.submit([f = std::decay_t<F>(std::forward<F>(f))](const std::string* refused) mutable {
        if (!refused) std::move(f)();
      });
    }

    friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.pool_ != b.pool_; }

   private:
    ElasticPool* pool_;
  };

  // At least one resident thread, so that work is never refused for want
  // of a thread while the pool lives. Throws std::system_error when that
  // thread cannot be started.
  explicit ElasticPool(WorkerThreadsSettings settings);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  executor_type get_executor() noexcept { return executor_type(*this); }

  std::size_t threads() const { return threads_.threads(); }
  std::size_t peak_threads() const { return threads_.peak_threads(); }
  std::size_t limit() const { return threads_.limit(); }

 private:
  WorkerThreads threads_;
};

}  // namespace app_state
