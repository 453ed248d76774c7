#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "rpc_engine/ask_store/server.hpp"
#include "tivra_ask_store/queries.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rpc_engine::ask_store::server;
using tivra_ask_store::AskRecord;
using tivra_base::Json;

class HookAskActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("hookaction");
    dir_ = temp_dir_->path();
    db_ = dir_ / "asks.sqlite3";
    auto s = AskServer::with_push_and_clear(
        db_, [](const AskRecord&) { return true; }, [this](const AskRecord& r) { cleared_.push_back(r); });
    ASSERT_TRUE(s) << s.error().message();
    server_.emplace(std::move(*s));
  }
  void TearDown() override {
    temp_dir_.reset();
  }

  static Json yes_no() {
    return Json::parse(R"({"options":[{"number":1,"label":"Yes","role":"approve"},)"
                       R"({"number":2,"label":"No","role":"deny"}]})");
  }
  AskRecord create(const std::string& gate, Json fields = yes_no(), bool blocking = true) {
    auto r = tivra_ask_store::create_ask(db_, "hook", "main", "@3", 3, gate, fields, std::nullopt, blocking);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r->record;
  }
  static std::int64_t prompt_of(const AskRecord& r) {
    return tivra_ask_store::envelope::v1_prompt_id_for_window(r.ask_id);
  }
  Response tap(const AskRecord& r, const std::string& action) {
    return server_->route("POST", "/internal/hook-ask-action/3/" + std::to_string(prompt_of(r)) + "/" + action, "");
  }
  static Response ok_reply(std::initializer_list<std::pair<const char*, Json>> members) {
    Json b = Json::object();
    for (auto& [k, v] : members) b[k] = v;
    return Response{200, b};
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_, db_;
  std::optional<AskServer> server_;
  std::vector<AskRecord> cleared_;
};

TEST_F(HookAskActionTest, AcceptThenAcceptAgainThenReject) {
  auto ask = create("g");
  EXPECT_EQ(tap(ask, "ACCEPT"),
            ok_reply({{"ok", true}, {"action", "accept"}, {"option", 1}, {"ask_id", ask.ask_id}}));
  ASSERT_EQ(cleared_.size(), 1u);
  EXPECT_EQ(cleared_[0].state, "answered");
  auto stored = tivra_ask_store::get_ask(db_, ask.ask_id).value().value();
  EXPECT_EQ(stored.answered_option, 1);
  EXPECT_EQ(stored.answered_by, "vek");

  EXPECT_EQ(tap(ask, "accept"), ok_reply({{"ok", true},
                                          {"already_answered", true},
                                          {"action", "accept"},
                                          {"option", 1},
                                          {"ask_id", ask.ask_id}}));
  auto rejected = tap(ask, "reject");
  EXPECT_EQ(rejected.status, 409);
  EXPECT_EQ(tivra_base::dump_compact(rejected.body),
            R"({"ok":false,"error":"already answered with a different action","reason":"conflict"})");
  EXPECT_EQ(cleared_.size(), 1u);  // only the change withdrew the card

  // The hook's next claim finds the approval exactly once.
  EXPECT_EQ(tivra_ask_store::claim_approval(db_, "g").value().verdict(), "approved");
  EXPECT_EQ(tivra_ask_store::claim_approval(db_, "g").value().verdict(), "none");
}

TEST_F(HookAskActionTest, OptionActionsAndRoles) {
  auto ask = create("g");
  EXPECT_EQ(tap(ask, "option:3"), (Response{400, Json::parse(R"({"ok":false,"error":"unknown option: 3"})")}));
  EXPECT_EQ(tap(ask, "option:0"), (Response{400, Json::parse(R"({"ok":false,"error":"unknown action"})")}));
  EXPECT_EQ(tap(ask, "option:+2").status, 400);
  EXPECT_EQ(tap(ask, "option:002"),
            ok_reply({{"ok", true}, {"action", "option:002"}, {"option", 2}, {"ask_id", ask.ask_id}}));

  auto reject = create("g2");
  EXPECT_EQ(tap(reject, "reject").body["option"], 2);
  EXPECT_EQ(tivra_ask_store::claim_approval(db_, "g2").value().verdict(), "denied");

  // Roles come only from the stored card; labels are not classified here.
  auto unlabelled = create("g3", Json::parse(R"({"options":[{"number":1,"label":"Yes"}]})"));
  EXPECT_EQ(tap(unlabelled, "accept"),
            (Response{500, Json::parse(R"({"ok":false,"error":"no matching option role"})")}));
  auto always = create("g4", Json::parse(R"({"options":[{"number":1,"label":"Always","role":"approve_always"}]})"));
  EXPECT_EQ(tap(always, "accept").status, 500);
}

TEST_F(HookAskActionTest, MalformedPathsAreNotFound) {
  auto ask = create("g");
  std::string id = std::to_string(prompt_of(ask));
  for (std::string path : {"/internal/hook-ask-action/3/" + id + "/accept/", "/internal/hook-ask-action/x/" + id + "/accept",
                           std::string("/internal/hook-ask-action/3//accept"), "/internal/hook-ask-action/3/" + id,
                           std::string("/internal/hook-ask-action/3/1.5/accept")}) {
    EXPECT_EQ(server_->route("POST", path, ""), (Response{404, Json::parse(R"({"ok":false,"error":"not found"})")}))
        << path;
  }
  EXPECT_EQ(tap(ask, "maybe").body["error"], "unknown action");
  EXPECT_EQ(server_->route("GET", "/internal/hook-ask-action/3/" + id + "/accept", "").status, 404);
  // A query string is not part of the path.
  EXPECT_EQ(server_->route("POST", "/internal/hook-ask-action/3/" + id + "/accept?x=1", "not json").status, 200);
}

TEST_F(HookAskActionTest, StalePromptIds) {
  auto ask = create("g");
  EXPECT_EQ(server_->route("POST", "/internal/hook-ask-action/3/12345/accept", ""),
            (Response{409, Json::parse(R"({"ok":false,"error":"stale","reason":"stale"})")}));
  auto non_blocking = create("g2", yes_no(), false);
  EXPECT_EQ(tap(non_blocking, "accept").status, 409);
  EXPECT_EQ(tivra_ask_store::get_ask(db_, non_blocking.ask_id).value()->state, "pending");
  (void)ask;
}

TEST_F(HookAskActionTest, DiscussResolvesOnceWithoutAnAnswer) {
  auto ask = create("g");
  EXPECT_EQ(tap(ask, "discuss"), ok_reply({{"ok", true}, {"action", "discuss"}, {"ask_id", ask.ask_id}}));
  EXPECT_EQ(cleared_.size(), 1u);
  auto stored = tivra_ask_store::get_ask(db_, ask.ask_id).value().value();
  EXPECT_EQ(stored.state, "resolved");
  EXPECT_FALSE(stored.answered_option);
  // No pending ask has its prompt id any more: the second discuss is stale.
  EXPECT_EQ(tap(ask, "discuss"), (Response{409, Json::parse(R"({"ok":false,"error":"stale","reason":"stale"})")}));
  EXPECT_EQ(cleared_.size(), 1u);
  EXPECT_EQ(tap(ask, "accept").body["reason"], "stale");
  EXPECT_EQ(tivra_ask_store::claim_approval(db_, "g").value().verdict(), "none");
}

TEST_F(HookAskActionTest, StoreFailureWhileFindingTheAskIsAnError) {
  auto ask = create("g");
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix);
  fs::create_directory(db_);  // the store can no longer be opened
  // Never "stale" or "already resolved": the phone would drop a card whose
  // ask may still wait.
  for (const char* action : {"discuss", "accept", "reject", "option:1"}) {
    auto reply = tap(ask, action);
    EXPECT_EQ(reply.status, 503) << action;
    EXPECT_EQ(reply.body["ok"], false);
    EXPECT_TRUE(reply.body["error"].get<std::string>().starts_with("store error: sqlite error: ")) << reply.body;
  }
}

TEST_F(HookAskActionTest, ServerWithoutHooksAnswersButWithdrawsNothing) {
  auto plain = AskServer::create(db_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->clear_hook(), nullptr);
  auto ask = create("g");
  auto reply = plain->route("POST", "/internal/hook-ask-action/0/" + std::to_string(prompt_of(ask)) + "/accept", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(cleared_.empty());
}

TEST_F(HookAskActionTest, BuildingTheServerPreparesTheStore) {
  fs::path nested = dir_ / "new" / "folder" / "asks.sqlite3";
  ASSERT_TRUE(AskServer::create(nested));
  ASSERT_TRUE(AskServer::create(nested));  // twice on one file is fine
  EXPECT_TRUE(fs::exists(nested));
  auto refused = AskServer::create(dir_);  // a folder is no database
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("sqlite error: "));
}

}  // namespace
