// The elastic pool: threads start only as work needs them and never beyond
// the bound (the rest waits its turn and still runs), extra threads end
// after an idle spell, and the pool serves Asio's own ways of running work
// (post through an any_io_executor, co_spawn) before and after that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "app_state/elastic_pool.hpp"

namespace asio = boost::asio;

namespace {

boost::asio::awaitable<int> answer_doubled(int n) { co_return 2 * n; }

// Polls until `done` holds; false after `limit`.
template <class Done>
bool eventually_holds(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(ElasticPool, StartsThreadsAsWorkNeedsThemUpToItsBound) {
  app_state::ElasticPool pool({.name = "test-elastic", .limit = 4, .resident = 1});
  EXPECT_EQ(pool.threads(), 1u);
  asio::any_io_executor executor = pool.get_executor();

  std::latch open(1);
  std::atomic<int> started{0}, finished{0};
  constexpr int kJobs = 12;
  for (int i = 0; i < kJobs; ++i)
    asio::post(executor, [&] {
      ++started;
      open.wait();
      ++finished;
    });
  // Every post has been handed over: the bound holds and the other eight
  // wait for a thread.
  EXPECT_EQ(pool.threads(), 4u);
  ASSERT_TRUE(eventually_holds([&] { return started.load() == 4; }));

  open.count_down();
  ASSERT_TRUE(eventually_holds([&] { return finished.load() == kJobs; }));
  EXPECT_EQ(pool.peak_threads(), 4u);
}

TEST(ElasticPool, ExtraThreadsEndWhenIdleAndThePoolStillServes) {
  app_state::ElasticPool pool(
      {.name = "test-elastic", .limit = 8, .resident = 1, .idle_exit = std::chrono::milliseconds(20)});
  std::latch all_running(8), open(1);
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 8; ++i)
    jobs.push_back(asio::post(pool.get_executor(), asio::use_future([&] {
                                all_running.count_down();
                                open.wait();
                              })));
  all_running.wait();
  EXPECT_EQ(pool.threads(), 8u);
  open.count_down();
  for (auto& j : jobs) j.get();

  // Back to the resident thread once the work is gone.
  ASSERT_TRUE(eventually_holds([&] { return pool.threads() == 1u; })) << pool.threads();
  auto answer = asio::co_spawn(pool.get_executor(), answer_doubled(21), asio::use_future);
  EXPECT_EQ(answer.get(), 42);
  EXPECT_EQ(pool.peak_threads(), 8u);
}
