// The decision feed: a fixture decision log and ask-store rows merged by
// id, its limits and both trend forms.
#include <sys/stat.h>

#include <fmt/format.h>

#include <set>

#include "rpc_engine/decisions/feed.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "test_util.hpp"
#include "tivra_ask_store/store.hpp"

namespace metrics_test {
namespace {

namespace d = rpc_engine::decisions;

std::string log_line(double ts, const std::string& verdict, const std::string& id, const std::string& extra = "") {
  std::string id_member = id.empty() ? "" : fmt::format(R"("id":"{}",)", id);
  return fmt::format(R"({{"ts":{},{}"verdict":"{}","summary":"s {}"{}}})", ts, id_member, verdict, ts, extra) + "\n";
}

struct Fixture {
  TempDir dir;
  fs::path db = dir.path() / "asks.sqlite3";
  fs::path log = dir.path() / "decisions.jsonl";
  double now = 1'800'000'000.0;

  void ask(const std::string& id_hint, const std::string& state, const std::string& created,
           std::optional<std::string> answered_ts, std::optional<std::int64_t> option, const Json& fields) {
    ASSERT_TRUE(tivra_ask_store::init_db(db));
    auto made = tivra_ask_store::create_ask(db, "hook", "mobile", "@1", 1, id_hint, fields, created, true);
    ASSERT_TRUE(made) << made.error().message();
    auto conn = tivra_ask_store::connect(db);
    ASSERT_TRUE(conn);
    auto st = conn->prepare("UPDATE asks SET state = ?1, answered_ts = ?2, answered_option = ?3 WHERE ask_id = ?4");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, state));
    if (answered_ts) ASSERT_TRUE(st->bind_text(2, *answered_ts)); else ASSERT_TRUE(st->bind_null(2));
    if (option) ASSERT_TRUE(st->bind_int(3, *option)); else ASSERT_TRUE(st->bind_null(3));
    ASSERT_TRUE(st->bind_text(4, made->record.ask_id));
    ASSERT_TRUE(st->step());
    ids.push_back(made->record.ask_id);
  }
  Json feed(const Json& params = Json::object()) { return d::feed_in(db, log, params, now); }
  std::vector<std::string> ids;
};

TEST(DecisionFeed, EmptySources) {
  Fixture f;
  Json j = f.feed();
  EXPECT_EQ(keys(j), (std::vector<std::string>{"count", "error", "timestamp", "feed", "trend"}));
  EXPECT_EQ(j["count"], 0);
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["feed"], Json::array());
  EXPECT_EQ(j["trend"]["days"].size(), 30u);
  EXPECT_EQ(j["trend"]["headline"], Json::parse(R"({"tivra_total":0,"you_total":0,"window_days":30})"));
  EXPECT_EQ(f.feed(Json{{"timeframe", "today"}})["trend"]["days"].size(), 145u);
  EXPECT_EQ(f.feed(Json{{"timeframe", " week "}})["trend"]["days"].size(), 169u);
  EXPECT_EQ(f.feed(Json{{"timeframe", "month"}})["trend"]["days"].size(), 31u);
  EXPECT_EQ(f.feed(Json{{"timeframe", "year"}})["trend"]["days"].size(), 12u);
  EXPECT_EQ(f.feed(Json{{"timeframe", "Week"}})["trend"]["preset"], "month");
  EXPECT_FALSE(f.feed(Json{{"timeframe", ""}})["trend"].contains("preset"));
  EXPECT_FALSE(f.feed(Json{{"timeframe", 7}})["trend"].contains("preset"));
  // The feed only reads: no ask store or log appears where there was none.
  EXPECT_FALSE(fs::exists(f.db));
  EXPECT_FALSE(fs::exists(f.log));
}

TEST(DecisionFeed, MergeRules) {
  Fixture f;
  std::string log;
  log += log_line(f.now - 200, "carded", "hook:a");
  log += log_line(f.now - 140, "approved_by_user", "hook:a");
  log += log_line(f.now - 100, "approved_by_user", "hook:b");  // approval before the card
  log += log_line(f.now - 50, "carded", "hook:b");
  log += log_line(f.now - 30, "auto_approved", "");
  log += log_line(f.now - 30, "auto_approved", "");  // same made-up id: one entry
  log += "not json\n{\"ts\":true,\"verdict\":\"carded\"}\n{\"ts\":1,\"verdict\":\"maybe\"}\n\n";
  log += R"({"ts":"2027-01-15T08:00:00Z","verdict":"declined_by_user","id":"hook:iso","command":"rm -rf x","workspace_path":"/w"})" "\n";
  log += R"({"ts":"1.8e9","verdict":"escalated","id":"hook:exp"})" "\n";
  write_file(f.log, log);
  Json j = f.feed();
  std::map<std::string, Json> by_id;
  for (const auto& e : j["feed"]) by_id[e["id"].get<std::string>()] = e;
  EXPECT_EQ(by_id["hook:a"]["outcome"], "approved");
  EXPECT_EQ(by_id["hook:b"]["outcome"], "approved");
  const std::string made_up = fmt::format("log:{:.6f}:auto_approved", f.now - 30);
  ASSERT_TRUE(by_id.contains(made_up));
  EXPECT_EQ(by_id[made_up]["handled_by"], "tivra");
  EXPECT_EQ(by_id["hook:iso"]["outcome"], "declined");
  EXPECT_EQ(by_id["hook:iso"]["timestamp"], "2027-01-15T08:00:00+00:00");
  EXPECT_EQ(by_id["hook:iso"]["what_claude_wanted"],
            Json::parse(R"({"summary":"rm -rf x","command":"rm -rf x","tool":null})"));
  EXPECT_EQ(by_id["hook:iso"]["work_context"], "/w");
  EXPECT_EQ(by_id["hook:exp"]["timestamp"], rpc_engine::metrics::format_unix_iso8601(1800000000));
  EXPECT_EQ(j["count"], 5);
  EXPECT_EQ(keys(j["feed"][0]), (std::vector<std::string>{"id", "timestamp", "work_context", "what_claude_wanted",
                                                          "reviewer_commentary", "outcome", "handled_by"}));
  // Newest first.
  for (std::size_t i = 1; i < j["feed"].size(); ++i)
    EXPECT_GE(j["feed"][i - 1]["timestamp"].get<std::string>(), j["feed"][i]["timestamp"].get<std::string>());
  // 30-day trend: auto counts for tivra; approved/declined for you.
  EXPECT_EQ(j["trend"]["headline"]["tivra_total"], 1);
  EXPECT_EQ(j["trend"]["headline"]["you_total"], 3);  // a, b and the ISO-stamped decline
}

TEST(DecisionFeed, AsksAndLogShareIds) {
  Fixture f;
  const Json options = Json::parse(R"({"headline":"Run tests","command_preview":"make test","tool":"Bash",
      "work_context":"repo","options":[{"number":1,"role":"approve"},{"number":"2","role":"deny"}]})");
  f.ask("k1", "answered", "1799999000", std::string("1799999100"), 2, options);
  f.ask("k2", "answered", "1799999000", std::string("1799999200"), 1, options);
  f.ask("k3", "resolved", "2027-01-15T08:00:00Z", std::nullopt, std::nullopt, Json::object());
  f.ask("k4", "pending", "1799999300", std::nullopt, std::nullopt, Json::parse(R"({"summary":"sum"})"));
  // The log entry for the first ask's id wins, whatever its time.
  write_file(f.log, log_line(f.now - 9000, "auto_approved", f.ids[0]));
  Json j = f.feed();
  std::map<std::string, Json> by_id;
  for (const auto& e : j["feed"]) by_id[e["id"].get<std::string>()] = e;
  EXPECT_EQ(j["count"], 4);
  EXPECT_EQ(by_id[f.ids[0]]["outcome"], "auto_handled");
  EXPECT_EQ(by_id[f.ids[1]]["outcome"], "approved");
  EXPECT_EQ(by_id[f.ids[1]]["what_claude_wanted"],
            Json::parse(R"({"summary":"Run tests","command":"make test","tool":"Bash"})"));
  EXPECT_EQ(by_id[f.ids[2]]["outcome"], "escalated");
  EXPECT_EQ(by_id[f.ids[2]]["what_claude_wanted"]["summary"], "make a change");
  EXPECT_EQ(by_id[f.ids[3]]["outcome"], "pending");
  EXPECT_EQ(by_id[f.ids[3]]["what_claude_wanted"]["summary"], "sum");
}

TEST(DecisionFeed, LimitsAndBandedTrends) {
  Fixture f;
  std::string log;
  for (int i = 0; i < 400; ++i) log += log_line(f.now - 600 * i, "auto_approved", fmt::format("hook:{}", i));
  // 360 days back: inside the year window but in no month bucket.
  log += log_line(f.now - 360 * 86400.0, "approved_by_user", "hook:old");
  write_file(f.log, log);
  Json j = f.feed();
  EXPECT_EQ(j["count"], 300);
  EXPECT_EQ(j["feed"].size(), 300u);
  EXPECT_EQ(j["trend"]["headline"]["tivra_total"], 400);
  Json today = f.feed(Json{{"timeframe", "today"}})["trend"];
  EXPECT_EQ(keys(today), (std::vector<std::string>{"preset", "days", "headline"}));
  EXPECT_EQ(today["headline"]["tivra_total"], 145);  // 24 h of ten-minute steps, both edges
  EXPECT_EQ(today["headline"]["band_seconds"], 600);
  Json year = f.feed(Json{{"timeframe", "year"}})["trend"];
  EXPECT_EQ(year["headline"]["you_total"], 0);
  EXPECT_EQ(year["headline"]["tivra_total"], 400);
  EXPECT_EQ(year["headline"]["band_seconds"], 0);
  EXPECT_EQ(year["days"][11]["date"].get<std::string>().substr(8), "01T00:00:00+00:00");
}

TEST(DecisionFeed, FeedIsMadeFromTheNewest300AsksWhateverTheirTimes) {
  Fixture f;
  ASSERT_TRUE(tivra_ask_store::init_db(f.db));
  // Store order is by time text, newest first: the five unreadable times
  // ("not a time" sorts above digits) are among the newest 300 and take
  // their places; the five oldest readable asks are beyond them.
  auto add = [&](const std::string& hint, const std::string& created) {
    auto made = tivra_ask_store::create_ask(f.db, "hook", "mobile", "@1", 1, hint, Json::object(), created, true);
    ASSERT_TRUE(made) << made.error().message();
    f.ids.push_back(made->record.ask_id);
  };
  for (int i = 0; i < 300; ++i) add(fmt::format("r{}", i), fmt::format("{}", 1'799'990'000 + i));
  for (int i = 0; i < 5; ++i) add(fmt::format("u{}", i), "not a time");
  Json j = f.feed();
  EXPECT_EQ(j["count"], 295);
  std::set<std::string> listed;
  for (const auto& e : j["feed"]) listed.insert(e["id"].get<std::string>());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(listed.contains(f.ids[i])) << "ask " << i << " is beyond the newest 300";
  EXPECT_TRUE(listed.contains(f.ids[5]));
  EXPECT_TRUE(listed.contains(f.ids[299]));
}

// A line that is not UTF-8 (a write cut short by a full disk) is skipped;
// the decisions before and after it stay, wherever the line falls.
TEST(DecisionFeed, ADamagedLineIsSkippedAndTheRestOfTheHistoryStays) {
  const std::string damaged = "{\"ts\":1,\"verdict\":\"carded\",\"summary\":\"\xe2\x80";
  for (const std::string place : {"first", "middle", "last"}) {
    Fixture f;
    std::string text = log_line(f.now - 30, "auto_approved", "hook:a") + log_line(f.now - 20, "approved_by_user", "hook:b");
    if (place == "first") text = damaged + "\n" + text;
    if (place == "middle") text = log_line(f.now - 40, "carded", "hook:c") + damaged + "\xff\n" + text;
    if (place == "last") text += damaged;
    write_file(f.log, text);
    Json j = f.feed();
    ASSERT_EQ(j["count"], place == "middle" ? 3 : 2) << place;
    EXPECT_EQ(j["feed"][0]["id"], "hook:b") << place;
    EXPECT_EQ(j["feed"][1]["id"], "hook:a") << place;
  }
}

// A named pipe or a device at the log's path is no log: the feed answers at
// once with the asks alone, every time, and holds no thread on it.
TEST(DecisionFeed, ALogThatIsNoRegularFileShowsAsksOnly) {
  Fixture f;
  f.ask("a", "approved", "2027-01-15T08:00:00Z", std::nullopt, std::nullopt, Json{{"headline", "Push"}});
  ScopedEnv db("TIVRA_KELN_ASK_DB", f.db.string());
  ASSERT_EQ(::mkfifo(f.log.c_str(), 0600), 0);
  const fs::path zero = f.dir.path() / "zero.jsonl";
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& log : {f.log, zero}) {
    ScopedEnv path("TIVRA_DECISION_LOG", log.string());
    for (int call = 0; call < 2; ++call) {
      Json j = ok("decisions.feed");
      EXPECT_EQ(j["count"], 1) << log;
      EXPECT_EQ(j["feed"][0]["id"], f.ids[0]);
    }
  }
}

}  // namespace
}  // namespace metrics_test
