#pragma once
// Blocking work (a child process, an HTTP call) awaited from a task of the
// relay runtime without tying up one of its threads: the work runs on the
// context's bounded pool (OffRuntimePool) and the awaiting task resumes on
// its own executor. Whatever the work throws, and work that can never be
// started, is answered through the caller's own failure value; nothing
// escapes onto a thread.
#include <concepts>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_state/off_runtime_pool.hpp"
#include "tivra_base/log.hpp"

namespace app_state {

namespace off_runtime_detail {

inline std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return std::string("background work failed: ") + e.what();
  } catch (...) {
    return "background work failed: unknown exception";
  }
}

// The work's answer, or the failure value built from why it has none.
template <class T, class Fn, class Fail>
T answer(Fn& work, Fail& failed, const std::string* refused) {
  std::string why;
  if (refused) {
    why = *refused;
  } else {
    try {
      return work();
    } catch (...) {
      why = failure_text(std::current_exception());
      tivra_base::logf("[tivra-relay] {}", why);
    }
  }
  return failed(std::move(why));
}

// What the items of one batch share: the awaiting task's handler, and the
// answers as they come in.
template <class T, class Handler, class Guard, class Fail>
struct Batch {
  Batch(Handler h, Guard g, Fail f, std::size_t n)
      : handler(std::move(h)), guard(std::move(g)), failed(std::move(f)), answers(n), left(n) {}
  Handler handler;
  Guard guard;
  Fail failed;
  std::mutex mu;
  std::vector<std::optional<T>> answers;
  std::size_t left;
};

template <class T>
struct is_expected : std::false_type {};
template <class V, class E>
struct is_expected<std::expected<V, E>> : std::true_type {};

}  // namespace off_runtime_detail

// `failed` turns the reason into the value the caller already gives for a
// failure: T failed(std::string reason).
template <class T, class Fn, class Fail>
boost::asio::awaitable<T> run_off_runtime(Fn fn, Fail failed) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [](auto handler, Fn work, Fail failed) {
        auto executor = asio::get_associated_executor(handler);
        // The guard keeps the runtime from running out of work while the
        // pool is busy with this.
        auto guard = asio::make_work_guard(executor);
        auto& pool = asio::use_service<OffRuntimePool>(asio::query(executor, asio::execution::context));
        pool.submit([handler = std::move(handler), work = std::move(work), failed = std::move(failed),
                     guard = std::move(guard)](const std::string* refused) mutable {
          std::optional<T> result;
          result.emplace(off_runtime_detail::answer<T>(work, failed, refused));
          auto executor = guard.get_executor();
          asio::post(executor, [handler = std::move(handler), result = std::move(*result)]() mutable {
            std::move(handler)(std::move(result));
          });
          guard.reset();
        });
      },
      asio::use_awaitable, std::move(fn), std::move(failed));
}

// Every item of `works` on the pool side by side (as many at once as the
// pool's bound allows); the answers come back together, in the items'
// order, once the last is done. A failed item gives failed(reason) in its
// place.
template <class T, class Fn, class Fail>
boost::asio::awaitable<std::vector<T>> run_off_runtime_each(std::vector<Fn> works, Fail failed) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::vector<T>)>(
      [](auto handler, std::vector<Fn> works, Fail failed) {
        auto executor = asio::get_associated_executor(handler);
        auto guard = asio::make_work_guard(executor);
        if (works.empty()) {
          asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(std::vector<T>{}); });
          return;
        }
        const std::size_t n = works.size();
        using Batch = off_runtime_detail::Batch<T, decltype(handler), decltype(guard), Fail>;
        auto batch = std::make_shared<Batch>(std::move(handler), std::move(guard), std::move(failed), n);
        auto& pool = asio::use_service<OffRuntimePool>(asio::query(executor, asio::execution::context));
        for (std::size_t i = 0; i < n; ++i) {
          pool.submit([batch, i, work = std::move(works[i])](const std::string* refused) mutable {
            Fail failed = batch->failed;  // a copy of its own for this thread
            T answer = off_runtime_detail::answer<T>(work, failed, refused);
            std::vector<T> all;
            {
              std::lock_guard lock(batch->mu);
              batch->answers[i].emplace(std::move(answer));
              if (--batch->left > 0) return;
              all.reserve(batch->answers.size());
              for (auto& a : batch->answers) all.push_back(std::move(*a));
            }
            auto executor = batch->guard.get_executor();
            asio::post(executor, [batch, all = std::move(all)]() mutable { std::move(batch->handler)(std::move(all)); });
            batch->guard.reset();
          });
        }
      },
      asio::use_awaitable, std::move(works), std::move(failed));
}

// For work that answers std::expected<V, E> with E built from a text (a
// message string, or a type with such a constructor): a failure is
// unexpected(E(reason)).
template <class T, class Fn>
  requires off_runtime_detail::is_expected<T>::value && std::constructible_from<typename T::error_type, std::string>
boost::asio::awaitable<T> run_off_runtime(Fn fn) {
  auto failed = [](std::string why) -> T { return std::unexpected(typename T::error_type(std::move(why))); };
  return run_off_runtime<T>(std::move(fn), failed);
}

}  // namespace app_state
