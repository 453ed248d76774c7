// A start without a display: the setup hook's work runs on the headless
// application's own task runtime, and the phone's setup.rerun reaches it.
#include "window/headless_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "setup_status/setup_status.hpp"
#include "window/lifecycle.hpp"

namespace window {
namespace {

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return done();
}

class HeadlessAppTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_status::testing::reset(); }
  void TearDown() override { setup_status::testing::reset(); }
};

TEST_F(HeadlessAppTest, SetupRunsWithoutAWindowAndThePhoneCanRerunIt) {
  HeadlessApp app;
  std::atomic<int> runs{0}, watchers{0};
  SetupServices s;
  s.start_kill_switch_watcher = [&](AppHandle&) { ++watchers; };
  s.spawn_connectivity_resume_watcher = [&](AppHandle&) { ++watchers; };
  s.first_run_done = [] { return false; };
  s.run_first_run_setup = [&](AppHandle& on) {
    EXPECT_EQ(&on, &app);
    ++runs;
    return Json{{"steps", Json::array()}, {"ready", true}};
  };
  s.rerun_first_run_setup = [&](AppHandle& on) {
    EXPECT_EQ(&on, &app);
    ++runs;
  };
  s.install_rerun_trigger = setup_status::install_rerun_trigger;
  start_setup_tasks(app, s);
  EXPECT_EQ(watchers.load(), 2);
  ASSERT_TRUE(wait_until([&] { return runs.load() == 1; }));  // the launch task

  rpc_engine::Handlers handlers;
  setup_status::install_setup_routes(handlers);
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, rpc_engine::dispatch(handlers, "setup.rerun", "pair", Json::object()),
                                   boost::asio::use_future);
  io.run();
  auto reply = fut.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"ok":true})");
  EXPECT_TRUE(wait_until([&] { return runs.load() == 2; })) << runs.load();

  // No page and no menu: events go nowhere, a menu is refused; exit ends the wait.
  EXPECT_TRUE(app.emit("first-run-log", Json("line")));
  EXPECT_FALSE(app.set_menu(application_menu()));
  app.exit(3);
  app.exit(5);
  EXPECT_EQ(app.wait_for_exit(), 3);
  setup_status::testing::reset();  // the trigger refers to `app`
}

}  // namespace
}  // namespace window
