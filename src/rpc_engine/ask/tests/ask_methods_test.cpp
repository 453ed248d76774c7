// The phone's ask methods against a real store file, in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_claude/fake_claude.hpp"
#include "rpc_engine/ask/ask_methods.hpp"
#include "tivra_ask_store/envelope.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_test/temp_dir.hpp"

using namespace rpc_engine::ask;
using tivra_base::Json;

namespace {

// A fresh store file, the one the methods use while the object lives.
struct FreshDb {
  tivra_test::TempDir dir{"askm"};
  std::filesystem::path path = dir / "asks.sqlite3";
  fake_claude::ScopedEnv env{"TIVRA_KELN_ASK_DB", path.string()};
  FreshDb() { EXPECT_TRUE(tivra_ask_store::init_db(path).has_value()); }
};

std::string add_blocking_ask(const std::filesystem::path& db, const std::string& gate, std::int64_t window) {
  Json fields = {{"headline", "Run the tests"},
                 {"options", Json::array({{{"number", 1}, {"label", "Yes"}, {"role", "approve"}},
                                          {{"number", 2}, {"label", "No"}, {"role", "deny"}}})}};
  auto made = tivra_ask_store::create_ask(db, "hook", "mobile", "@" + std::to_string(window), window, gate, fields,
                                          std::nullopt, true);
  if (!made) {
    ADD_FAILURE() << made.error().message();
    return "";
  }
  return made->record.ask_id;
}

}  // namespace

TEST(AskMethods, IntParam) {
  Json p = {{"a", 3}, {"b", "  +12 "}, {"c", 1.5}, {"d", "-"}, {"e", "12x"}, {"f", "7"}, {"g", 18446744073709551615ull}, {"h", ""}};
  EXPECT_EQ(int_param(p, "a"), 3);
  EXPECT_EQ(int_param(p, "b"), 12);
  EXPECT_EQ(int_param(p, "c"), std::nullopt);
  EXPECT_EQ(int_param(p, "d"), std::nullopt);
  EXPECT_EQ(int_param(p, "e"), std::nullopt);
  EXPECT_EQ(int_param(p, "f"), 7);
  EXPECT_EQ(int_param(p, "g"), std::nullopt);
  EXPECT_EQ(int_param(p, "h"), std::nullopt);
  EXPECT_EQ(int_param(p, "missing"), std::nullopt);
}

TEST(AskMethods, ListsAndAnswersInProcess) {
  FreshDb fresh;
  const auto& db = fresh.path;
  auto id3 = add_blocking_ask(db, "gate-1", 3);
  add_blocking_ask(db, "gate-2", 4);

  auto all = dispatch_in_process("asks.pending", Json{{"window", "word"}});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)["asks"].size(), 2u);
  for (Json window : {Json(3), Json("3")}) {
    auto one = dispatch_in_process("asks.pending", Json{{"window", window}});
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ((*one)["asks"].size(), 1u);
    EXPECT_EQ((*one)["asks"][0]["ask_id"], id3);
  }

  std::int64_t prompt = tivra_ask_store::envelope::v1_prompt_id_for_window(id3);
  auto answered = dispatch_in_process("ask.action", Json{{"window", 3}, {"prompt_id", prompt}, {"action", "  Accept "}});
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_EQ((*answered)["action"], "accept");
  EXPECT_EQ((*answered)["option"], 1);
  auto again = dispatch_in_process("ask.action", Json{{"window", 3}, {"prompt_id", prompt}, {"action", "accept"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["already_answered"], true);
  // A conflicting tap is a 409 from the route: a bad request for the phone.
  auto conflict = dispatch_in_process("ask.action", Json{{"window", 3}, {"prompt_id", prompt}, {"action", "reject"}});
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(), rpc_engine::RpcError::bad_request("already answered with a different action"));

  auto resolved = dispatch_in_process("asks.resolved", Json{{"limit", 0.5}});
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ((*resolved)["asks"].size(), 1u);
}

TEST(AskMethods, RefusalsComeBeforeTheStore) {
  ::setenv("TIVRA_KELN_ASK_DB", "/proc/no/such/place/asks.sqlite3", 1);
  using rpc_engine::RpcError;
  struct Case {
    const char* method;
    Json params;
    RpcError want;
  } cases[] = {
      {"asks.nope", Json::object(), RpcError::method_not_supported("asks.nope")},
      {"ask.action", Json{{"prompt_id", 1}, {"action", "accept"}}, RpcError::bad_request("ask.action requires a numeric `window`")},
      {"ask.action", Json{{"window", "-"}, {"prompt_id", 1}, {"action", "accept"}}, RpcError::bad_request("ask.action requires a numeric `window`")},
      {"ask.action", Json{{"window", 1}, {"action", "accept"}}, RpcError::bad_request("ask.action requires a numeric `prompt_id`")},
      {"ask.action", Json{{"window", 1}, {"prompt_id", 1}, {"action", "  "}}, RpcError::bad_request("ask.action requires a non-empty `action`")},
      {"ask.action", Json{{"window", 1}, {"prompt_id", 1}, {"action", "maybe"}},
       RpcError::bad_request("ask.action `action` must be accept/reject/discuss or option:<n>, got `maybe`")},
  };
  for (const auto& c : cases) {
    auto r = dispatch_in_process(c.method, c.params);
    ASSERT_FALSE(r.has_value()) << c.method;
    EXPECT_EQ(r.error(), c.want) << c.params.dump();
  }
  auto unavailable = dispatch_in_process("asks.pending", Json::object());
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().kind, RpcError::Kind::Internal);
  EXPECT_TRUE(unavailable.error().text.starts_with("Gate-1 Keln ask-store unavailable at /proc/no/such/place/asks.sqlite3: "))
      << unavailable.error().text;
}

TEST(AskMethods, DispatchRunsOnTheBlockingPool) {
  FreshDb fresh;
  const auto& db = fresh.path;
  add_blocking_ask(db, "gate-1", 3);
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  auto fut = boost::asio::co_spawn(io, dispatch("asks.pending", Json::object(), pool.get_executor()),
                                   boost::asio::use_future);
  io.run();
  auto result = fut.get();
  pool.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["asks"].size(), 1u);
}
