#include "rpc_engine/router/router.hpp"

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

}  // namespace
}  // namespace rpc_engine
