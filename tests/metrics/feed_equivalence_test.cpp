// The decision feed against a plain, obviously right rendering of its
// rules: every decision-log line becomes a full Decision, the log is sorted
// whole, and both lists are merged through the insertion-ordered map. The
// fast path must give the very same reply bytes for a varied log: repeated
// ids, equal times, invalid lines, string and fractional times, missing,
// empty and escaped ids, and asks sharing ids with the log.
#include <algorithm>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "rpc_engine/decisions/feed.hpp"
#include "rpc_engine/decisions/indexed_map.hpp"
#include "rpc_engine/metrics/line_reader.hpp"
#include "test_util.hpp"
#include "tivra_ask_store/queries.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_vocab/time.hpp"

namespace metrics_test {
namespace {

namespace d = rpc_engine::decisions;
using d::Decision;

void merge(d::indexed_map::IndexedMap<Decision>& map, Decision n) {
  Decision* o = map.find(n.id);
  if (!o) {
    const std::string key = n.id;
    map.insert(key, std::move(n));
    return;
  }
  const bool replace = n.from_log != o->from_log
                           ? n.from_log
                           : (o->outcome == "pending" && n.outcome != "pending") || n.ts > o->ts;
  if (replace) *o = std::move(n);
}

void newest_first(std::vector<Decision>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Decision& a, const Decision& b) { return a.ts > b.ts; });
}

std::vector<Decision> reference_list(const fs::path& db, const fs::path& log, std::size_t limit) {
  d::indexed_map::IndexedMap<Decision> map;
  if (auto asks = tivra_ask_store::read_for_feed(db, static_cast<std::int64_t>(limit)))
    for (const auto& a : *asks)
      if (auto dec = d::decision_from_ask(a)) merge(map, std::move(*dec));
  // The whole file split at "\n" (a "\r" before it belongs to the break),
  // each line that is UTF-8 and not blank a candidate.
  std::vector<Decision> entries;
  const auto text = tivra_base::read_file(log, std::size_t{1} << 30);
  for (std::string_view rest = text ? std::string_view(*text) : std::string_view(); !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!rpc_engine::metrics::valid_utf8(line)) continue;
    std::string_view t = rpc_engine::metrics::trim_line(line);
    if (t.empty()) continue;
    if (auto dec = d::decision_from_log_line(t)) entries.push_back(std::move(*dec));
  }
  newest_first(entries);
  if (entries.size() > limit) entries.resize(limit);
  for (auto& e : entries) merge(map, std::move(e));
  auto values = std::move(map).into_values();
  newest_first(values);
  if (values.size() > limit) values.resize(limit);
  return values;
}

// The feed's two lists as the reference reads them; they do not depend on
// the call's parameters, so one reading serves every timeframe asked.
struct ReferenceLists {
  std::vector<Decision> feed;
  std::vector<Decision> trend;
};

ReferenceLists reference_lists(const fs::path& db, const fs::path& log) {
  return {reference_list(db, log, d::kFeedLimit), reference_list(db, log, d::kTrendLimit)};
}

Json reference_feed(const ReferenceLists& lists, const Json& params, double now) {
  const auto& feed_list = lists.feed;
  const auto& trend_list = lists.trend;
  std::vector<d::TrendEntry> tally;
  for (const auto& e : trend_list) tally.push_back(d::trend_entry(e));
  Json trend;
  const auto tf = params.find("timeframe");
  const bool banded = tf != params.end() && tf->is_string() &&
                      !tivra_base::utf8::trim(tf->get<std::string>()).empty();
  trend = banded ? d::trend_banded(tf->get<std::string>(), tally, now) : d::trend_30d(tally, now);
  Json feed = Json::array();
  for (const auto& e : feed_list) feed.push_back(e.to_wire());
  Json j = Json::object();
  j["count"] = feed_list.size();
  j["error"] = nullptr;
  j["timestamp"] = d::iso_from_epoch(now);
  j["feed"] = std::move(feed);
  j["trend"] = std::move(trend);
  return j;
}

// A log of `lines` entries with times drawn from a narrow range, so equal
// times and repeated ids are common and the 20,000 cut falls among ties.
std::string varied_log(std::mt19937& rng, int lines, double now, const std::vector<std::string>& ask_ids) {
  static const char* kVerdicts[] = {"carded",           "escalated",        "auto_approved", "sent_for_rework",
                                    "approved_by_user", "declined_by_user", "maybe"};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const double ts = now - 60.0 * pick(1500);
    std::string ts_text;
    switch (pick(12)) {
      case 0: ts_text = fmt::format("{}.5", static_cast<std::int64_t>(ts)); break;
      case 1: ts_text = fmt::format(R"("{}")", static_cast<std::int64_t>(ts)); break;
      case 2: ts_text = R"("2027-01-15T08:00:00Z")"; break;
      case 3: ts_text = fmt::format("{:.9e}", ts); break;
      case 4: ts_text = R"("soon")"; break;
      default: ts_text = fmt::format("{}", static_cast<std::int64_t>(ts));
    }
    std::string verdict = fmt::format(R"("{}")", kVerdicts[pick(7)]);
    if (pick(40) == 0) verdict = R"("\u0063arded")";
    std::string id;
    switch (pick(10)) {
      case 0: break;
      case 1: id = R"("id":"",)"; break;
      case 2: id = R"("id":7,)"; break;
      case 3: id = fmt::format(R"("id":"hook:\u00e9{}",)", pick(50)); break;
      case 4:
        if (!ask_ids.empty()) id = fmt::format(R"("id":"{}",)", ask_ids[pick(static_cast<int>(ask_ids.size()))]);
        break;
      default: id = fmt::format(R"("id":"hook:{}",)", pick(4000));
    }
    std::string extra;
    if (pick(2)) extra += fmt::format(R"(,"summary":"Run step {} \"quoted\"")", i);
    if (pick(2)) extra += pick(5) ? fmt::format(R"(,"command":"make t{}")", i) : R"(,"command":"")";
    if (pick(2)) extra += pick(5) ? R"(,"workspace_path":"/home/me/é")" : R"(,"workspace_path":"")";
    if (pick(20) == 0) extra += R"(,"ts":1799000000)";  // a repeated name: the last one counts
    if (pick(20) == 0) extra += R"(,"nested":{"ts":"x","list":[1,2.5e3,true,null]})";
    std::string line = fmt::format(R"({{"ts":{},{}"verdict":{}{}}})", ts_text, id, verdict, extra);
    switch (pick(30)) {
      case 0: line = "not json"; break;
      case 1: line.pop_back(); break;
      case 2: line = "  " + line + " \t"; break;
      case 3: line += "\r"; break;
      case 4: line = ""; break;
      case 5: line = "[" + line + "]"; break;
      case 6: line += "x"; break;
      case 7:
      case 8: {
        // One grammar slip somewhere in an otherwise compact line, or a
        // space between tokens (valid, but not the compact shape).
        static const std::pair<const char*, const char*> kSlips[] = {
            {",", ",,"},         {"\":", "\""},      {"\":", "\"::"},     {"}", ",}"},
            {"}", "}}"},         {"\",", "\"\"x\","}, {"\":", "\": "},     {",", " ,"},
            {"\"ts\":", "\"ts\":0"}, {"\"ts\":", "\"ts\":-"}, {"\"ts\":", "\"ts\":tru,\"t\":"},
            {"{", "{:"},         {"\":\"", "\":1\""}, {"}", "]"},       {"\"ts\":", "\"ts\":[1],\"t\":"},
        };
        const auto& [from, to] = kSlips[pick(static_cast<int>(std::size(kSlips)))];
        if (auto at = line.find(from); at != std::string::npos) line.replace(at, std::string_view(from).size(), to);
        break;
      }
      default: break;
    }
    out += line + "\n";
  }
  return out;
}

struct EquivalenceFixture : ::testing::Test {
  TempDir dir;
  fs::path db = dir.path() / "asks.sqlite3";
  fs::path log = dir.path() / "decisions.jsonl";
  double now = 1'800'000'000.0;
  std::vector<std::string> ask_ids;

  void add_asks(std::mt19937& rng, int count) {
    ASSERT_TRUE(tivra_ask_store::init_db(db));
    static const char* kStates[] = {"pending", "answered", "auto", "resolved"};
    const Json fields = Json::parse(R"({"headline":"Run","command_preview":"make","tool":"Bash",
        "work_context":"repo","options":[{"number":1,"role":"approve"},{"number":2,"role":"deny"}]})");
    auto conn = tivra_ask_store::connect(db);
    ASSERT_TRUE(conn);
    for (int i = 0; i < count; ++i) {
      const std::string created = fmt::format("{}", static_cast<std::int64_t>(now) - 60 * (rng() % 1500));
      auto made = tivra_ask_store::create_ask(db, "hook", "mobile", "@1", 1, fmt::format("k{}", i), fields, created,
                                              true);
      ASSERT_TRUE(made) << made.error().message();
      auto st = conn->prepare("UPDATE asks SET state = ?1, answered_option = ?2 WHERE ask_id = ?3");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind_text(1, kStates[rng() % 4]));
      ASSERT_TRUE(st->bind_int(2, 1 + static_cast<std::int64_t>(rng() % 2)));
      ASSERT_TRUE(st->bind_text(3, made->record.ask_id));
      ASSERT_TRUE(st->step());
      ask_ids.push_back(made->record.ask_id);
    }
  }

  // `count` asks written in one transaction (far quicker than one
  // create_ask each), with times from a few values so the newest-first
  // order is full of ties, and some answered as declined. `row_sql` may
  // give a row's values an SQL text of its own (a broken row).
  void bulk_asks(std::mt19937& rng, int count, const std::function<std::string(int)>& row_sql = nullptr) {
    ASSERT_TRUE(tivra_ask_store::init_db(db));
    auto conn = tivra_ask_store::connect(db);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec_batch("BEGIN"));
    static const char* kStates[] = {"pending", "answered", "auto", "resolved"};
    for (int i = 0; i < count; ++i) {
      std::string values = row_sql ? row_sql(i) : "";
      if (values.empty()) {
        const int state = static_cast<int>(rng() % 4);
        const std::string created = fmt::format("'{}'", static_cast<std::int64_t>(now) - 3600 * (rng() % 40));
        std::string answered = "NULL";
        if (state == 1 && rng() % 2)
          answered = fmt::format("'{}'", tivra_vocab::iso_from_unix(now - 3600.0 * (rng() % 40)));
        values = fmt::format(
            "'ask-bulk-{}', 'hook', 'mobile', '@1', 1, 'g{}', '{}', {}, "
            "'{{\"headline\":\"Step {}\",\"options\":[{{\"number\":1,\"role\":\"approve\"}},"
            "{{\"number\":2,\"role\":\"deny\"}}]}}', {}, {}",
            i, i, kStates[state], created, i, state == 1 ? fmt::format("{}", 1 + rng() % 2) : "NULL", answered);
      }
      ASSERT_TRUE(conn->exec_batch(
          "INSERT INTO asks(ask_id, source, tmux_session, tmux_window_id, window_index, gate_key, state, "
          "created_ts, fields, answered_option, answered_ts) VALUES (" + values + ")"));
      ask_ids.push_back(fmt::format("ask-bulk-{}", i));
    }
    ASSERT_TRUE(conn->exec_batch("COMMIT"));
  }

  void append_to_log(const std::string& bytes) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << bytes;
  }

  void expect_same_reply(const Json& params, const ReferenceLists& reference) {
    const std::string got = d::feed_in(db, log, params, now).dump();
    const std::string want = reference_feed(reference, params, now).dump();
    EXPECT_EQ(got.size(), want.size()) << params.dump();
    EXPECT_TRUE(got == want) << params.dump();
  }

  void expect_same_reply(const Json& params) { expect_same_reply(params, reference_lists(db, log)); }

  void expect_same_replies() {
    const ReferenceLists reference = reference_lists(db, log);
    for (const Json& params : {Json::object(), Json{{"timeframe", "today"}}, Json{{"timeframe", " week"}},
                               Json{{"timeframe", "month"}}, Json{{"timeframe", "year"}}})
      expect_same_reply(params, reference);
  }
};

TEST_F(EquivalenceFixture, VariedLogAndAsksGiveTheSameReply) {
  std::mt19937 rng(20261213);
  add_asks(rng, 320);
  write_file(log, varied_log(rng, 30000, now, ask_ids));
  expect_same_replies();
}

TEST_F(EquivalenceFixture, SmallLogsAndEdgeFiles) {
  std::mt19937 rng(7);
  add_asks(rng, 12);
  std::vector<std::string> logs = {
      "",                                                                  // empty file
      "\n\n   \n",                                                         // only blank lines
      varied_log(rng, 400, now, ask_ids),                                  // under the feed limit on both sides
      varied_log(rng, 200, now, ask_ids) + "{\"ts\":1,\"verdict\":\"carded\"}\r",  // last line without a break
      varied_log(rng, 200, now, ask_ids) + "\xc3\n" + varied_log(rng, 50, now, ask_ids),  // not UTF-8
      varied_log(rng, 100, now, ask_ids) + "{\"ts\":5,\"verdict\":\"carded\",\"summary\":\"\xe2\x80\xa8\"}\xe2\x80\xa8\n",
  };
  // Lines longer than the reading buffer, one of them across the point
  // where a big log is cut for the side-by-side scan.
  auto huge = [&](std::size_t bytes, double ts) {
    return fmt::format(R"({{"ts":{},"verdict":"approved_by_user","id":"hook:huge{}","summary":"{}"}})", ts, bytes,
                       std::string(bytes, 'x')) +
           "\n";
  };
  logs.push_back(varied_log(rng, 300, now, ask_ids) + huge(1'500'000, now) + varied_log(rng, 300, now, ask_ids));
  logs.push_back(varied_log(rng, 100, now, ask_ids) + huge(2'300'000, now - 1) + varied_log(rng, 20000, now, ask_ids) +
                 huge(1'200'000, now - 2));
  // An id too long for the scan to note where it is: found again from its
  // line. Two such lines share the id, so they merge.
  const std::string long_id(70'000, 'i');
  logs.push_back(varied_log(rng, 200, now, ask_ids) +
                 fmt::format(R"({{"ts":{},"verdict":"carded","id":"{}"}})", now - 5, long_id) + "\n" +
                 varied_log(rng, 200, now, ask_ids) +
                 fmt::format(R"({{"ts":{},"verdict":"declined_by_user","id":"{}"}})", now - 1, long_id) + "\n");
  for (std::size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(i);
    write_file(log, logs[i]);
    expect_same_replies();
  }
  fs::remove(log);  // a missing log reads as none
  expect_same_replies();
}

// The feed keeps what it learned of the log and, while the file only
// grows, scans just what was appended. Every step must still give the reply
// of a reading of the whole file: appends out of time order and with ids
// already seen, a last line written in two parts, a line that is not UTF-8,
// and a file rewritten in place, replaced, or cut short.
TEST_F(EquivalenceFixture, AGrowingLogGivesTheSameReplyAsReadingItWhole) {
  std::mt19937 rng(31);
  add_asks(rng, 40);
  const std::string newest_line =
      fmt::format(R"({{"ts":{},"verdict":"approved_by_user","id":"hook:late","summary":"written in two parts"}})", now);
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"first reading", [&] { write_file(log, varied_log(rng, 3000, now, ask_ids)); }},
      {"nothing new", [] {}},
      {"appended lines", [&] { append_to_log(varied_log(rng, 500, now, ask_ids)); }},
      {"a last line still being written", [&] { append_to_log(newest_line.substr(0, 40)); }},
      {"the same line finished, and more", [&] { append_to_log(newest_line.substr(40) + "\n" + varied_log(rng, 20, now, ask_ids)); }},
      {"an unfinished line that is the newest", [&] { append_to_log(newest_line); }},
      {"an appended line that is not UTF-8", [&] { append_to_log("\n{\"ts\":1,\"verdict\":\"carded\",\"summary\":\"\xc3\"}\n"); }},
      {"rewritten in place, longer", [&] { write_file(log, varied_log(rng, 4000, now, ask_ids)); }},
      {"replaced by another file",
       [&] {
         const fs::path other = dir.path() / "other.jsonl";
         write_file(other, varied_log(rng, 3500, now, ask_ids));
         fs::rename(other, log);
       }},
      {"an unfinished last line across the point where the scan is cut",
       [&] {
         append_to_log("\n" + fmt::format(R"({{"ts":{},"verdict":"carded","id":"hook:big","summary":"{}"}})", now,
                                   std::string(2'500'000, 'x')));
       }},
      {"that line finished", [&] { append_to_log("\n" + varied_log(rng, 20, now, ask_ids)); }},
      {"cut short", [&] { fs::resize_file(log, fs::file_size(log) / 2); }},
      {"appended after the cut", [&] { append_to_log("\n" + varied_log(rng, 300, now, ask_ids)); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    expect_same_reply(Json::object());
  }
}

// The desktop reads the log ahead as it starts; the calls after that must
// answer as a reading of the whole file does, also when the log read ahead
// was missing or is another file by now.
TEST_F(EquivalenceFixture, CallsAfterTheLogWasReadAheadGiveTheSameReply) {
  std::mt19937 rng(47);
  add_asks(rng, 30);
  d::read_log_ahead(log);  // no log yet
  write_file(log, varied_log(rng, 2500, now, ask_ids));
  expect_same_reply(Json::object());
  const fs::path other = dir.path() / "other.jsonl";
  write_file(other, varied_log(rng, 1500, now, ask_ids));
  d::read_log_ahead(other);
  append_to_log(varied_log(rng, 200, now, ask_ids));
  expect_same_reply(Json::object());
  d::read_log_ahead(log);
  append_to_log(varied_log(rng, 200, now, ask_ids));
  expect_same_replies();
}

// More asks than the trend counts, tied at the cut: the asks kept, their
// order and the declined answers among them must be the store's own. The
// oldest row cannot be read whole, which matters to neither list.
TEST_F(EquivalenceFixture, ManyTiedAsksAcrossTheTrendCut) {
  std::mt19937 rng(99);
  bulk_asks(rng, static_cast<int>(d::kTrendLimit) + 400, [](int i) {
    return i == 7 ? std::string("'ask-bulk-7', x'00', 'mobile', '@1', 1, 'g', 'auto', '0', '{}', NULL, NULL") : "";
  });
  write_file(log, varied_log(rng, 3000, now, ask_ids));
  expect_same_replies();
}

// A row that cannot be read whole fails a read of the asks that lists it:
// among the newest 300 it takes the asks from the feed and the trend, older
// only from the trend. Keys of other storage classes sort as the store
// sorts them (numbers after every text, newest first).
TEST_F(EquivalenceFixture, UnreadableAndOddlyTypedRows) {
  struct Case {
    const char* name;
    std::string row;  // the odd row's values, among 500 ordinary ones
  };
  const std::string now_text = fmt::format("{}", static_cast<std::int64_t>(now));
  const std::vector<Case> cases = {
      {"blob source, newest", "'ask-bulk-250', x'00', 'mobile', '@1', 1, 'g', 'auto', '9', '{}', NULL, NULL"},
      {"blob source, oldest", "'ask-bulk-250', x'00', 'mobile', '@1', 1, 'g', 'auto', '0', '{}', NULL, NULL"},
      {"blob source, among the newest 300 but not first",
       "'ask-bulk-250', x'00', 'mobile', '@1', 1, 'g', 'auto', '" + fmt::format("{}", static_cast<std::int64_t>(now) - 18000) +
           "', '{}', NULL, NULL"},
      {"integer answer time", "'ask-bulk-250', 'hook', 'mobile', '@1', 1, 'g', 'answered', '9', '{}', 1, 99999"},
      {"real creation time", "'ask-bulk-250', 'hook', 'mobile', '@1', 1, 'g', 'pending', 1.5, '{}', NULL, NULL"},
      {"integer fields", "'ask-bulk-250', 'hook', 'mobile', '@1', 1, 'g', 'auto', '9', 5, NULL, NULL"},
      {"fields not JSON, blank answer time",
       "'ask-bulk-250', 'hook', 'mobile', '@1', 1, 'g', 'answered', '" + now_text + "', 'nope', 2, ' '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    ask_ids.clear();
    std::mt19937 rng(5);
    bulk_asks(rng, 500, [&](int i) { return i == 250 ? c.row : std::string(); });
    write_file(log, varied_log(rng, 600, now, ask_ids));
    expect_same_replies();
  }
}

}  // namespace
}  // namespace metrics_test
