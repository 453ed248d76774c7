// Posting an ask in process: checks, the stored fields and the floor prose.
#include <gtest/gtest.h>

#include "rpc_engine/ask_store/server.hpp"
#include "supervision/uninstalled.hpp"
#include "test_env.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/computer_word.hpp"

using rpc_engine::ask_store::server::AskServer;
using rpc_engine::ask_store::server::Response;
using tivra_base::Json;

namespace {

struct PostAsk : ::testing::Test {
  void SetUp() override {
    fresh.emplace("post");
    home = fresh->path();
    db = home / ".claude" / "asks.sqlite3";
    ::setenv("TIVRA_TRUST_STORE_PATH", (home / "trust.json").c_str(), 1);
    ::setenv("TIVRA_DECISION_CARD_UPGRADE_DISABLE", "1", 1);
    ::setenv("TIVRA_PERMISSION_CARD_UPGRADE_DISABLE", "1", 1);
    server.emplace(*AskServer::create(db));
  }
  Json base(const std::string& gate) const {
    return {{"gate_key", gate},
            {"window", {{"tmux_session", "mobile"}, {"window_id", "@1"}, {"window_index", 1}}},
            {"headline", "Delete the build folder"},
            {"work_context", "Claude wants to remove the build folder so it can rebuild it."},
            {"why_gated", "It deletes files."},
            {"the_other_side", "The next build makes it again."}};
  }
  // A question card with nothing but its floor prose.
  static Json database_menu() {
    return {{"gate_key", "gm"},
            {"blocking", true},
            {"tool", "AskUserQuestion"},
            {"headline", "Which database should I use?"},
            {"options", Json::array({{{"number", 1}, {"label", "SQLite"}}})}};
  }
  Response post(const Json& body) const { return server->route("POST", "/ask", tivra_base::dump_compact(body)); }
  tivra_ask_store::AskRecord stored(const Response& r) const {
    return **tivra_ask_store::get_ask(db, r.body["ask_id"].get<std::string>());
  }
  std::optional<test_env::FreshHome> fresh;
  std::filesystem::path home, db;
  std::optional<AskServer> server;
};

}  // namespace

TEST_F(PostAsk, RefusalsAnswerBeforeAnythingIsStored) {
  auto with = [&](Json patch) {
    Json b = base("g");
    b.update(patch);
    return b;
  };
  EXPECT_EQ(post(with({{"producer", "  TEST "}})), (Response{422, {{"ok", false}, {"error", "test-origin asks rejected"}}}));
  EXPECT_EQ(post(with({{"test_origin", true}})).status, 422);
  EXPECT_EQ(post(with({{"test_origin", "true"}})).status, 200);  // only the boolean refuses
  Json no_window = base("g2");
  no_window.erase("window");
  EXPECT_EQ(post(no_window), (Response{400, {{"ok", false}, {"error", "window.{tmux_session,window_id,window_index} required"}}}));
  EXPECT_EQ(post(with({{"gate_key", "  "}})).body["error"], "gate_key required");
  EXPECT_EQ(post(with({{"gate_key", "g3"}, {"source", ""}})).body["error"], "bad source ''");
  EXPECT_EQ(post(with({{"gate_key", "g3"}, {"source", "cron"}})).body["error"], "bad source 'cron'");
  EXPECT_EQ(post(Json::array()).body["error"], "window.{tmux_session,window_id,window_index} required");
}

TEST_F(PostAsk, WindowsSourcesAndRepeats) {
  Json detached = base("g1");
  detached.erase("window");
  detached["blocking"] = true;
  detached["source"] = " hook ";
  auto r = post(detached);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto rec = stored(r);
  EXPECT_EQ(rec.tmux_session, "detached");
  EXPECT_EQ(rec.tmux_window_id, "@detached");
  EXPECT_EQ(rec.window_index, -1);
  EXPECT_EQ(rec.source, "hook");
  EXPECT_EQ(rec.blocking, 1);
  EXPECT_EQ(r.body, Json({{"ok", true}, {"ask_id", rec.ask_id}, {"created", true}, {"pushed", false}, {"push_deferred", false}}));

  for (auto [index, want] : {std::pair{Json(1.5), 0}, {Json("3"), 0}, {Json(-4), -4}}) {
    Json b = base("gi" + index.dump());
    b["window"]["window_index"] = index;
    b["source"] = 5;  // not a string: counts as "hook"
    auto rr = post(b);
    ASSERT_EQ(rr.status, 200) << rr.body.dump();
    EXPECT_EQ(stored(rr).window_index, want) << index.dump();
    EXPECT_EQ(stored(rr).source, "hook");
  }
  auto again = post(base("g9"));
  auto twice = post(base("g9"));
  EXPECT_EQ(twice.body, Json({{"ok", true}, {"ask_id", again.body["ask_id"]}, {"created", false}, {"pushed", false}, {"push_deferred", false}}));
}

TEST_F(PostAsk, RiskClassAgainstTheTier) {
  struct Case {
    Json risk;
    std::string tool;
    std::string want;  // "" = the tier's own word
  } cases[] = {{"destructive", "Bash", "destructive"}, {"read", "Bash", ""}, {nullptr, "Bash", ""},
               {"weird", "Bash", ""},                 {"read", "AskUserQuestion", "read"}};
  int i = 0;
  for (const auto& c : cases) {
    Json b = base("gr" + std::to_string(i++));
    b["tool"] = c.tool;
    b["command"] = "ls";
    if (!c.risk.is_null()) b["risk_class"] = c.risk;
    auto f = stored(post(b)).fields;
    std::string tier = f["tier"];
    std::string tier_word = tier == "T1" ? "neutral" : tier == "T3" ? "write_local" : tier == "T4" ? "external" : "destructive";
    EXPECT_EQ(f["risk_class"], c.want.empty() ? tier_word : c.want) << c.risk.dump() << " " << c.tool << " " << tier;
  }
}

TEST_F(PostAsk, FieldsAndFloorProse) {
  // Usable prose is stored as it came; the fields keep their order.
  Json full = base("gf");
  full["reviewers"] = nullptr;
  full["no_push"] = true;
  full["description"] = "  ";
  auto f = stored(post(full)).fields;
  EXPECT_EQ(f["headline"], "Delete the build folder");
  EXPECT_EQ(f["why_gated"], "It deletes files.");
  EXPECT_TRUE(f["reviewers"].is_null());
  EXPECT_FALSE(f.contains("description"));  // blank strings are not copied
  EXPECT_EQ(f["no_push"], true);
  std::vector<std::string> keys;
  for (auto& [k, v] : f.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"headline", "work_context", "why_gated", "the_other_side", "tool", "tier",
                                            "risk_class", "reviewers", "options", "producer", "no_push"}));

  // A number where a text belongs is copied, then replaced by the floor text.
  Json numeric = base("gn");
  numeric["why_gated"] = 7;
  auto fn = stored(post(numeric)).fields;
  EXPECT_TRUE(fn["why_gated"].is_string());
  EXPECT_NE(fn["why_gated"], "");

  // The generic headline is replaced on the floor path.
  Json generic = base("gg");
  generic["headline"] = "RUN A COMMAND ON YOUR " TIVRA_COMPUTER_UPPER;
  generic.erase("work_context");
  auto fg = stored(post(generic)).fields;
  EXPECT_NE(fg["headline"], "RUN A COMMAND ON YOUR " TIVRA_COMPUTER_UPPER);
  EXPECT_FALSE(fg["work_context"].get<std::string>().empty());
  EXPECT_FALSE(fg["why_gated"].get<std::string>().empty());
}

TEST_F(PostAsk, FloorDecisionCardWithUpgradesSwitchedOffIsDeferredAndNotPushed) {
  Json menu = database_menu();
  auto r = post(menu);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["push_deferred"], true);
  EXPECT_EQ(r.body["pushed"], false);
  auto f = stored(r).fields;
  EXPECT_EQ(f["headline"], "Which database should I use?");
  EXPECT_FALSE(f.contains("decision_card_upgraded"));

  Json quiet = menu;
  quiet["gate_key"] = "gm2";
  quiet["no_push"] = true;
  EXPECT_EQ(post(quiet).body["push_deferred"], false);  // no push, no upgrade
}

// The only case of its suite, so it runs in a process of its own: the
// uninstalled flag stays for the life of the process.
struct PostAskAfterUninstall : PostAsk {};

TEST_F(PostAskAfterUninstall, AFloorCardIsNeverHandedToTheAgentToRewrite) {
  // Tabs of the old tmux server still ask; rewriting their cards would run
  // the agent and make its scratch folder in the removed data folder.
  ::unsetenv("TIVRA_DECISION_CARD_UPGRADE_DISABLE");
  ::unsetenv("TIVRA_PERMISSION_CARD_UPGRADE_DISABLE");
  supervision::mark_uninstalled();
  Json menu = database_menu();
  auto r = post(menu);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["push_deferred"], false) << "no upgrade was queued";
  EXPECT_FALSE(stored(r).fields.contains("decision_card_upgraded"));
}
