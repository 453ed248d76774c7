#include "rpc_engine/router/router.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "rpc_engine/terminal/int_param.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace rpc_engine {
namespace {

TEST(RouterRoutes, MatchOrderAndExactness) {
  struct Case {
    const char* method;
    Route route;
  };
  const Case cases[] = {
      {"tmux.capture", Route::Terminal},     {"tmux.Capture", Route::Unknown},
      {" tmux.capture", Route::Unknown},     {"tmux.watch", Route::TmuxWatch},
      {"metrics.", Route::Metrics},          {"metricsx", Route::Unknown},
      {"decisions.feed", Route::Metrics},    {"health.summary", Route::HealthSummary},
      {"ai.ask", Route::AiAsk},              {"ai.capability", Route::AiCapability},
      {"ai.summarise", Route::Unknown},      {"ai.", Route::Unknown},
      {"voice.", Route::Voice},              {"control.", Route::Control},
      {"controls", Route::Unknown},          {"", Route::Unknown},
      {"asks.pending", Route::Ask},          {"liveActivity.startToken", Route::LiveActivity},
      {"autonomous.start", Route::Autonomous}, {"terminal.toDoc", Route::TerminalToDoc},
  };
  for (const auto& c : cases) EXPECT_EQ(route_for(c.method), c.route) << '"' << c.method << '"';
}

// The methods that hold a request while tmux runs take the terminal share
// of the reply permits; the watch and the other methods never do.
TEST(RouterRoutes, WhichMethodsWaitOnTmux) {
  for (const char* method : {"tmux.capture", "tmux.windows", "tmux.newWindow", "tmux.sendKey",
                             "metrics.sessionContext", "setup.status"})
    EXPECT_TRUE(waits_on_tmux(method)) << method;
  for (const char* method : {"tmux.watch", "tmux.Capture", "tmux.", "metrics.hostStats", "setup.rerun",
                             "debug.log", "terminal.toDoc", ""})
    EXPECT_FALSE(waits_on_tmux(method)) << method;
}

TEST(RouterDispatch, EmptySlotAnswersTheMethodAsSent) {
  boost::asio::io_context io;
  Handlers handlers;
  handlers.set(Route::DebugLog, [](RpcCall call) -> boost::asio::awaitable<RpcResult> {
    co_return Json{{"method", call.method}, {"pair", call.pair_id}};
  });
  auto served = boost::asio::co_spawn(io, dispatch(handlers, "debug.log", "p1", Json::object()), boost::asio::use_future);
  auto missing = boost::asio::co_spawn(io, dispatch(handlers, "card.vote", "p1", Json::object()), boost::asio::use_future);
  io.run();
  auto a = served.get();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)["pair"], "p1");
  auto b = missing.get();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), RpcError::method_not_supported("card.vote"));
}

TEST(RouterDispatch, DocExportReachingTheRouterIsNotAvailable) {
  boost::asio::io_context io;
  const Handlers handlers = desktop_handlers();
  auto answer = boost::asio::co_spawn(io, dispatch(handlers, "terminal.toDoc", "p", Json{{"text", "x"}}),
                                      boost::asio::use_future);
  io.run();
  auto r = answer.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(),
            R"({"ok":false,"available":false,"method":"terminal.toDoc","reason":"This control is not available on this Tivra install."})");
}

TEST(RouterParams, WindowIndexAndIntParamReadIntegersAndDecimalText) {
  struct Case {
    Json value;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {3, 3},
      {"3", 3},
      {" +3 ", 3},
      {"\u00a0+3\u2003", 3},  // Unicode white space around it
      {-2, -2},
      {"-2", -2},
      {"-9223372036854775808", INT64_MIN},
      {9223372036854775807LL, INT64_MAX},
      {3.0, std::nullopt},
      {"3a", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"+-3", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {18446744073709551615ULL, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({3}), std::nullopt},
  };
  for (const auto& c : cases) {
    Json params = {{"window", c.value}};
    EXPECT_EQ(terminal::int_param(params, "window"), c.expected) << c.value.dump();
    EXPECT_EQ(terminal::window_index(params, 77), c.expected.value_or(77)) << c.value.dump();
  }
  EXPECT_EQ(terminal::window_index(Json::object(), 5), 5);
  for (const Json& not_object : {Json(3), Json::array({Json{{"window", 1}}}), Json(nullptr)}) {
    EXPECT_EQ(terminal::int_param(not_object, "window"), std::nullopt);
    EXPECT_EQ(terminal::window_index(not_object, 9), 9);
  }
}

}  // namespace
}  // namespace rpc_engine
