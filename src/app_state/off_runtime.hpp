#pragma once
// Blocking work (a child process, an HTTP call) awaited from a task of the
// relay runtime without tying up one of its threads: the work runs on a
// thread of its own and the awaiting task resumes on its own executor.
#include <thread>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_state {

template <class T, class Fn>
boost::asio::awaitable<T> run_off_runtime(Fn fn) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [](auto handler, Fn work) {
        // The guard keeps the runtime from running out of work while the
        // thread is busy.
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        std::thread([handler = std::move(handler), work = std::move(work), guard = std::move(guard)]() mutable {
          T result = work();
          auto executor = guard.get_executor();
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
          guard.reset();
        }).detach();
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace app_state
