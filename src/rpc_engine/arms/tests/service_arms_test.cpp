#include "rpc_engine/arms/service_arms.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace rpc_engine::arms {
namespace {

// A task store that holds at most three active tasks, as the real one does.
struct FakeStore {
  std::mutex mutex;
  std::vector<NewTask> tasks;
  std::vector<std::pair<std::string, std::string>> started;
  int next = 0;

  AutonomousHooks hooks() {
    AutonomousHooks h;
    h.mint_id = [this] { return "task-" + std::to_string(++next); };
    h.to_wire = [](const NewTask& t) {
      return Json{{"id", t.id}, {"label", t.label}, {"status", "queued"}, {"updated_at", t.updated_at}, {"summary", nullptr}};
    };
    h.try_insert_active = [this](const NewTask& t) {
      std::lock_guard lock(mutex);
      if (tasks.size() >= 3) return false;
      tasks.push_back(t);
      return true;
    };
    h.spawn_runner = [this](const std::string& id, const std::string& prompt) { started.emplace_back(id, prompt); };
    h.default_label = [](const std::string& prompt) { return "default for " + prompt.substr(0, 5); };
    return h;
  }
};

TEST(AutonomousStart, PromptLabelAndLimit) {
  FakeStore store;
  auto hooks = store.hooks();
  const std::string pair(64, 'a');
  EXPECT_EQ(autonomous_start(hooks, pair, {{"prompt", "   "}}).error(), RpcError::bad_request("prompt required"));
  EXPECT_EQ(autonomous_start(hooks, pair, {{"prompt", 5}}).error(), RpcError::bad_request("prompt required"));
  EXPECT_EQ(autonomous_start(hooks, pair, Json::array()).error(), RpcError::bad_request("prompt required"));
  EXPECT_EQ(autonomous_start(hooks, pair, {{"prompt", std::string(32769, 'x')}}).error(),
            RpcError::bad_request("prompt too long (32769 bytes, max 32768)"));

  auto exact = autonomous_start(hooks, pair, {{"prompt", " " + std::string(32768, 'x') + " "}, {"label", "   "}});
  ASSERT_TRUE(exact);
  EXPECT_EQ((*exact)["label"], "default for xxxxx");
  EXPECT_EQ((*exact)["status"], "queued");
  ASSERT_EQ(store.started.size(), 1u);
  EXPECT_EQ(store.started[0].second.size(), 32768u) << "the runner gets the trimmed prompt";

  std::string label;
  for (int i = 0; i < 250; ++i) label += "\u00e9";
  auto labelled = autonomous_start(hooks, pair, {{"prompt", "p"}, {"label", label}});
  ASSERT_TRUE(labelled);
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "\u00e9";
  EXPECT_EQ((*labelled)["label"], cut + "\u2026");
  EXPECT_EQ(store.tasks[1].pair_id, pair);

  ASSERT_TRUE(autonomous_start(hooks, pair, {{"prompt", "third"}}));
  auto fourth = autonomous_start(hooks, pair, {{"prompt", "fourth"}});
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), RpcError::bad_request("too many tasks already running (max 3); wait for one to finish"));
  EXPECT_EQ(store.started.size(), 3u) << "nothing started for the refusal";
}

RpcResult run(const RpcHandler& handler, RpcCall call) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, handler(std::move(call)), boost::asio::use_future);
  io.run();
  return f.get();
}

TEST(ServiceArms, WatcherLiveActivityCapabilityAndHealth) {
  std::atomic<int> watchers{0};
  std::vector<std::string> registered;
  auto watch = tmux_watch_arm([&] { ++watchers; });
  EXPECT_EQ(run(watch, {"tmux.watch", "p", nullptr})->dump(), R"({"ok":true,"watching":true})");
  EXPECT_EQ(run(watch, {"tmux.watch", "p", nullptr})->dump(), R"({"ok":true,"watching":true})");
  EXPECT_EQ(watchers.load(), 2) << "the watcher itself starts once per process";

  auto live = live_activity_arm({[&](const std::string& pair, const std::string& method, const Json&) {
                                   registered.push_back(pair + "/" + method);
                                 },
                                 [&] { ++watchers; }});
  EXPECT_EQ(run(live, {"liveActivity.startToken", "p1", Json{{"token", "t"}}})->dump(),
            R"({"ok":true,"registered":true})");
  EXPECT_EQ(registered, std::vector<std::string>{"p1/liveActivity.startToken"});

  auto probe = ai_capability_arm([] { return Json{{"chatgpt", false}, {"gemini", true}, {"perplexity", false}}; });
  EXPECT_EQ(run(probe, {"ai.capability", "p", nullptr})->dump(),
            R"({"providers":{"chatgpt":false,"gemini":true,"perplexity":false}})");
  auto broken = ai_capability_arm([]() -> Json { throw std::runtime_error("boom"); });
  EXPECT_EQ(run(broken, {"ai.capability", "p", nullptr}).error(),
            RpcError::internal("ai.capability keychain task panicked: boom"));

  auto health = health_summary_arm([]() -> RpcResult { return std::unexpected(RpcError::internal("disk")); });
  EXPECT_EQ(run(health, {"health.summary", "p", nullptr}).error(), RpcError::internal("disk"));
  auto crashed = health_summary_arm([]() -> RpcResult { throw std::runtime_error("gone"); });
  EXPECT_EQ(run(crashed, {"health.summary", "p", nullptr}).error(),
            RpcError::internal("health.summary computation task failed: gone"));
}

}  // namespace
}  // namespace rpc_engine::arms
