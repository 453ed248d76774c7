// The route table in process, without the transport.
#include <gtest/gtest.h>

#include "rpc_engine/ask_store/server.hpp"
#include "test_env.hpp"
#include "tivra_ask_store/store.hpp"

using rpc_engine::ask_store::server::AskServer;
using tivra_base::Json;

namespace {

struct Routes : ::testing::Test {
  void SetUp() override {
    fresh.emplace("routes");
    home = fresh->path();
    db = home / ".claude" / "asks.sqlite3";
    ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
    ::setenv("TIVRA_APPROVAL_MODE_PATH", (home / "approval.json").c_str(), 1);
    ::setenv("TIVRA_REVIEWER_MODE_PATH", (home / "reviewer.json").c_str(), 1);
    auto built = AskServer::create(db);
    ASSERT_TRUE(built.has_value());
    server.emplace(*built);
  }
  std::string add(const std::string& gate, std::int64_t window, bool blocking) {
    auto made = tivra_ask_store::create_ask(db, "hook", "s", "@" + gate, window, gate, Json{{"headline", "h"}},
                                            std::nullopt, blocking);
    return made->record.ask_id;
  }
  std::optional<test_env::FreshHome> fresh;
  std::filesystem::path home, db;
  std::optional<AskServer> server;
};

}  // namespace

TEST_F(Routes, ListsAndTheirParameters) {
  add("g1", 3, true);
  add("g2", -3, false);
  auto count = [&](std::string_view target) { return server->route("GET", target, "").body["asks"].size(); };
  EXPECT_EQ(count("/asks/pending"), 2u);
  EXPECT_EQ(count("/asks/pending?window="), 2u);
  EXPECT_EQ(count("/asks/pending?window=-3"), 1u);
  EXPECT_EQ(count("/asks/pending?window=3&window=-3"), 1u);
  auto pending = server->route("GET", "/asks/pending", "").body["asks"];
  EXPECT_EQ(pending[0]["blocking"], false);  // newest first: g2, not blocking
  EXPECT_EQ(pending[1]["blocking"], true);
  EXPECT_EQ(server->route("GET", "/asks/pending?window=abc", "").body, Json({{"ok", false}, {"error", "bad window"}}));
  for (auto bad : {"/asks/resolved?limit=0", "/asks/resolved?limit=-1", "/asks/resolved?limit=x"})
    EXPECT_EQ(server->route("GET", bad, ""), (rpc_engine::ask_store::server::Response{400, {{"ok", false}, {"error", "bad limit"}}}));
  EXPECT_EQ(server->route("GET", "/asks/resolved?limit=5000", "").status, 200);
}

TEST_F(Routes, LookupClaimAndUnknownRoutes) {
  auto id = add("g1", 1, true);
  auto found = server->route("GET", "/ask/" + id, "");
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.body["gate_key"], "g1");
  EXPECT_TRUE(found.body["pushed_ts"].is_null());
  EXPECT_FALSE(found.body["ask"].contains("prompt_id"));  // the plain envelope
  EXPECT_EQ(server->route("GET", "/ask/", "").status, 404);
  EXPECT_EQ(server->route("GET", "/ask/claim-approval", "").status, 404);  // a lookup, not a claim

  auto blank = Json{{"ok", false}, {"error", "gate_key required"}};
  EXPECT_EQ(server->route("POST", "/ask/claim-approval", R"({"gate_key":"   "})").body, blank);
  EXPECT_EQ(server->route("POST", "/ask/claim-approval", "not json").body, blank);
  EXPECT_EQ(server->route("POST", "/ask/claim-approval", R"({"gate_key":"g1"})").body,
            Json({{"ok", true}, {"verdict", "pending"}, {"ask_id", id}, {"headline", "h"}}));
  EXPECT_EQ(server->route("POST", "/ask/claim-approval", R"({"gate_key":"nothing"})").body,
            Json({{"ok", true}, {"verdict", "none"}}));

  for (auto [m, t] : {std::pair{"PUT", "/ask"}, {"DELETE", "/health"}, {"get", "/health"}, {"GET", ""}, {"GET", "/nope"}})
    EXPECT_EQ(server->route(m, t, "").body, Json({{"ok", false}, {"error", "not found"}})) << m << " " << t;
  // The mode routes and uploads belong to the transport's first step only.
  EXPECT_EQ(server->route("GET", "/approval/mode", "").status, 404);
}

TEST_F(Routes, ModeRoutes) {
  auto r = [&](std::string_view m, std::string_view t, std::string_view body) {
    return server->route_with_headers(m, t, "application/json", body);
  };
  EXPECT_EQ(r("GET", "/approval/mode", "").body, Json({{"mode", "assisted"}}));
  EXPECT_EQ(r("GET", "/reviewer/mode?x=1", "").body, Json({{"mode", "single"}}));
  EXPECT_EQ(r("POST", "/approval/mode", R"({"value":"full_auto"})").body, Json({{"mode", "full_auto"}}));
  auto refused = r("POST", "/approval/mode", R"({"value":3})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.body.contains("error"));
  EXPECT_FALSE(refused.body.contains("ok"));
  EXPECT_EQ(r("GET", "/approval/mode", "").body, Json({{"mode", "full_auto"}}));
  EXPECT_EQ(r("GET", "/health", "").status, 200);  // everything else goes on to route()
}
