// Blocking work awaited off the runtime: whatever it throws comes back as
// the caller's own failure value (the process and the pool's threads live
// on), and however much work waits, the pool never holds more threads than
// its bound.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app_state/off_runtime.hpp"
#include "tivra_base/json.hpp"

namespace asio = boost::asio;
using app_state::run_off_runtime;
using app_state::run_off_runtime_each;

namespace {

using Answer = std::expected<int, std::string>;

std::size_t task_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// A gate the test opens; work blocks on it like a child that hangs.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

}  // namespace

TEST(OffRuntime, AnExceptionInTheWorkIsAnsweredAsTheCallersFailure) {
  struct Case {
    const char* name;
    std::function<int()> work;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"standard exception", [] () -> int { throw std::runtime_error("disk gone"); }, "background work failed: disk gone"},
      {"JSON error",
       [] { return tivra_base::Json::parse("{\"a\":1}")["a"].get<std::string>().size() > 0 ? 1 : 0; },
       "background work failed: [json.exception.type_error.302] type must be string, but is number"},
      {"anything else", [] () -> int { throw 42; }, "background work failed: unknown exception"},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    auto work = c.work;
    auto answered = asio::co_spawn(io, run_off_runtime<Answer>(std::move(work)), asio::use_future);
    io.restart();
    io.run();
    const Answer got = answered.get();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.expected) << c.name;
  }
  // The same pool still answers: no thread was lost to the throws.
  auto fine = [] { return 7; };
  auto answered = asio::co_spawn(io, run_off_runtime<Answer>(fine), asio::use_future);
  io.restart();
  io.run();
  EXPECT_EQ(answered.get(), Answer(7));

  // A caller with its own failure shape gets that shape.
  auto throws = []() -> bool { throw std::logic_error("no"); };
  auto failed = [](const std::string&) { return false; };
  auto flag = asio::co_spawn(io, run_off_runtime<bool>(throws, failed), asio::use_future);
  io.restart();
  io.run();
  EXPECT_FALSE(flag.get());
}

TEST(OffRuntime, ABatchAnswersInOrderWithAFailureInItsOwnPlace) {
  std::vector<std::function<Answer()>> works;
  for (int i = 0; i < 5; ++i)
    works.emplace_back([i]() -> Answer {
      if (i == 2) throw std::runtime_error("third failed");
      return i * 10;
    });
  auto failed = [](std::string why) -> Answer { return std::unexpected(std::move(why)); };
  asio::io_context io;
  auto answered =
      asio::co_spawn(io, run_off_runtime_each<Answer>(std::move(works), failed), asio::use_future);
  io.run();
  const auto got = answered.get();
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    if (i == 2) EXPECT_EQ(got[2], Answer(std::unexpected("background work failed: third failed")));
    else EXPECT_EQ(got[static_cast<std::size_t>(i)], Answer(i * 10));
  }

  std::vector<std::function<Answer()>> none;
  auto empty = asio::co_spawn(io, run_off_runtime_each<Answer>(std::move(none), failed), asio::use_future);
  io.restart();
  io.run();
  EXPECT_TRUE(empty.get().empty());
}

TEST(OffRuntime, WorkThatHangsNeverGrowsThePoolPastItsBound) {
  const std::size_t before = task_count();
  Gate gate;
  std::atomic<int> started{0};
  asio::io_context io;
  auto& pool = asio::use_service<app_state::OffRuntimePool>(io);
  const std::size_t calls = 3 * pool.limit();
  std::vector<std::future<Answer>> answers;
  for (std::size_t i = 0; i < calls; ++i) {
    auto work = [&gate, &started, i]() -> Answer {
      ++started;
      gate.wait();
      return static_cast<int>(i);
    };
    answers.push_back(asio::co_spawn(io, run_off_runtime<Answer>(work), asio::use_future));
  }
  std::thread runner([&io] { io.run(); });
  // Every thread the pool may have is busy and the rest of the work waits.
  while (started.load() < static_cast<int>(pool.limit())) std::this_thread::yield();
  const std::size_t busy = task_count();
  EXPECT_EQ(pool.threads(), pool.limit());
  EXPECT_EQ(started.load(), static_cast<int>(pool.limit()));
  // The test's own runner thread, plus the bound.
  EXPECT_LE(busy, before + 1 + pool.limit());
  gate.release();
  runner.join();
  for (std::size_t i = 0; i < calls; ++i) EXPECT_EQ(answers[i].get(), Answer(static_cast<int>(i)));
  EXPECT_EQ(pool.peak_threads(), pool.limit());
}
