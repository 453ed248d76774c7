#pragma once
// Moving a phone request's blocking work (file walks, child processes,
// HTTP, SQLite) off the relay runtime's threads: the work runs on the
// blocking pool and the request's task awaits it, so a slow report never
// holds up the relay link's pings.
#include <cstddef>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace rpc_engine {

// Reports wait on children and HTTP for tens of seconds each, and the
// phone can have at most 128 requests in flight (its reply permits): the
// bound is far above that, so a report never waits for another one's
// thread. Threads start as work needs them and the extra ones end after
// 10 s without work.
inline constexpr std::size_t kBlockingPoolThreads = 512;

// The blocking pool: built on first use, it lives as long as the process.
// The card server's routes never run here (they have a pool of their own).
boost::asio::any_io_executor blocking_executor();

namespace detail {
template <class T, class Fn>
boost::asio::awaitable<T> call_on_pool(Fn fn) {
  co_return fn();
}
}  // namespace detail

// An answer already at hand, as an awaitable (for handlers that do
// quick, non-blocking work before they answer).
template <class T>
boost::asio::awaitable<T> ready(T value) {
  co_return value;
}

// Runs `fn` on the blocking pool and gives its value, or the text of the
// exception that ended it (the caller words that failure for the phone).
template <class Fn, class T = std::invoke_result_t<Fn&>>
boost::asio::awaitable<std::expected<T, std::string>> on_blocking_pool(Fn fn) {
  try {
    // Every part named, no temporary inside the co_await (g++ 12 destroys
    // such temporaries twice).
    auto task = detail::call_on_pool<T, Fn>(std::move(fn));
    auto pool = blocking_executor();
    auto finished = boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
    T value = co_await std::move(finished);
    co_return value;
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  } catch (...) {
    co_return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace rpc_engine
