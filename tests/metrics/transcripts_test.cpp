// Usage counted from a fixture projects tree, the context scan of one
// transcript, and the line reader underneath both.
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "test_util.hpp"

namespace metrics_test {
namespace {

namespace m = rpc_engine::metrics;
namespace scan = rpc_engine::metrics::json_scan;

std::string usage_line(std::int64_t ts, const std::string& model_member, const std::string& usage) {
  return fmt::format(R"({{"type":"assistant","timestamp":"{}","message":{{{}"usage":{}}}}})",
                     m::format_unix_iso8601(ts), model_member, usage);
}

TEST(JsonScan, AgreesWithTheFullParser) {
  const char* texts[] = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"e\u00e9\n"}})", R"({"a":01})", R"({"a":1,})", R"({"a":"x)",
      R"({"a":"\x"})", "{\"a\":\"tab\there\"}", R"([1,2])", R"({"a":1} x)", R"( {"a" : -1.5e+3 } )", R"({"a":-})",
      R"({"a":tru})", R"({"a":.5})", R"({"a":1.})", R"({})", R"({"k\u0065y":2})", R"("just a string")",
      R"({"a":[{"b":[{"c":{}}]}]})", R"({"a":"\ud83d\ude00"})"};
  for (const char* t : texts) {
    const bool full = nlohmann::json::accept(t);
    EXPECT_EQ(scan::is_valid_json(t), full) << t;
  }
  std::array<std::string_view, 2> keys{"key", "b"};
  std::array<std::optional<std::string_view>, 2> out;
  ASSERT_TRUE(scan::scan_object(R"({"k\u0065y":2,"b":{"x":[1]},"b":"last"})", keys, out));
  EXPECT_EQ(out[0], "2");
  EXPECT_EQ(out[1], "\"last\"");
  EXPECT_EQ(scan::as_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(scan::as_u64("18446744073709551616"));
  EXPECT_FALSE(scan::as_u64("-1"));
  EXPECT_FALSE(scan::as_u64("1.0"));
  EXPECT_EQ(scan::as_string(R"("a\"b")"), "a\"b");
}

TEST(ClaudeUsage, CountsAFixtureTreeExactly) {
  TempDir dir;
  ScopedEnv projects("TIVRA_CLAUDE_PROJECTS_DIR", dir.path().string());
  const std::int64_t now = m::now_unix();
  const std::string u = R"({"input_tokens":100,"cache_creation_input_tokens":20,"cache_read_input_tokens":500,"output_tokens":7})";
  std::string a;
  a += usage_line(now - 60, R"("model":"claude-opus-4-7",)", u) + "\n";           // every window
  a += usage_line(now - 5 * 3600 + 30, R"("model":"claude-haiku-4-5",)", u) + "\n";  // just inside 5h
  a += usage_line(now - 6 * 3600, R"("model":"claude-opus-4-7",)", u) + "\r\n";   // 24h and wider
  a += usage_line(now - 8 * 86400, R"("model":"claude-opus-4-7",)", u) + "\n";    // 30d only
  a += usage_line(now - 31 * 86400, R"("model":"claude-opus-4-7",)", u) + "\n";   // outside
  a += "\n   \nnot json\n";
  a += usage_line(now - 120, "", R"({"input_tokens":1,"output_tokens":-5})") + "\n";  // model unknown, bad count
  a += R"({"type":"user","timestamp":"2020-01-01T00:00:00Z","message":{"content":"hi"}})";  // no newline at end
  write_file(dir.path() / "-home-me-code" / "s1.jsonl", a);
  // A file of nothing but a line that is not UTF-8: read, but that line is no record.
  write_file(dir.path() / "-home-me-x" / "bad.jsonl", "\xff\xfe\n");
  write_file(dir.path() / "-home-me-x" / "notes.JSONL", usage_line(now - 10, "", u) + "\n");

  Json j = ok("metrics.claudeUsage");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"windows", "by_model_7d", "scanned_files", "scanned_lines", "as_of",
                                               "as_of_epoch"}));
  EXPECT_EQ(j["scanned_files"], 2);
  EXPECT_EQ(j["scanned_lines"], 8);
  auto w = j["windows"];
  EXPECT_EQ(keys(w), (std::vector<std::string>{"5h", "24h", "7d", "30d"}));
  EXPECT_EQ(w["5h"]["messages"], 3);
  EXPECT_EQ(w["24h"]["messages"], 4);
  EXPECT_EQ(w["7d"]["messages"], 4);
  EXPECT_EQ(w["30d"]["messages"], 5);
  EXPECT_EQ(w["30d"]["input_tokens"], 401);
  EXPECT_EQ(w["30d"]["output_tokens"], 28);
  EXPECT_EQ(w["5h"]["total_input_billable"], 100 + 20 + 100 + 20 + 1);
  EXPECT_EQ(keys(w["5h"]), (std::vector<std::string>{"input_tokens", "cache_creation", "cache_read", "output_tokens",
                                                     "messages", "total_input_billable"}));
  auto models = j["by_model_7d"];
  EXPECT_EQ(keys(models), (std::vector<std::string>{"claude-haiku-4-5", "claude-opus-4-7", "unknown"}));
  EXPECT_EQ(models["claude-opus-4-7"]["messages"], 2);
  EXPECT_EQ(models["unknown"]["input_tokens"], 1);
  EXPECT_EQ(models["unknown"]["output_tokens"], 0);
}

// One line of an answer: the agent writes each content block of an answer
// (thinking, text, a tool call) as a line of its own, each repeating the
// answer's message id, request id and usage.
std::string answer_line(std::int64_t ts, const std::string& message_id, const std::string& request_id,
                        const std::string& usage) {
  return fmt::format(
      R"({{"type":"assistant","timestamp":"{}","requestId":"{}","message":{{"id":"{}","model":"claude-opus-4-7","content":[{{"type":"text","text":"x"}}],"usage":{}}}}})",
      m::format_unix_iso8601(ts), request_id, message_id, usage);
}

TEST(ClaudeUsage, CountsEachAnswerOnceAcrossItsLinesAndContinuedSessions) {
  TempDir dir;
  ScopedEnv projects("TIVRA_CLAUDE_PROJECTS_DIR", dir.path().string());
  const std::int64_t now = m::now_unix();
  const std::string big = R"({"input_tokens":100,"cache_creation_input_tokens":20,"cache_read_input_tokens":500,"output_tokens":7})";
  const std::string small = R"({"input_tokens":1,"output_tokens":2})";
  std::string first;
  for (int block = 0; block < 3; ++block) first += answer_line(now - 600, "msg_A", "req_A", big) + "\n";
  first += answer_line(now - 500, "msg_B", "req_B", small) + "\n";
  // One message id under another request is another answer.
  first += answer_line(now - 400, "msg_B", "req_C", small) + "\n";
  // Lines that name no answer are counted each.
  first += usage_line(now - 300, "", small) + "\n" + usage_line(now - 300, "", small) + "\n";
  write_file(dir.path() / "-home-me-code" / "first.jsonl", first);
  // The session continued into a new transcript repeats its earlier lines.
  std::string continued = answer_line(now - 600, "msg_A", "req_A", big) + "\n" +
                          answer_line(now - 500, "msg_B", "req_B", small) + "\n" +
                          answer_line(now - 60, "msg_D", "req_D", small) + "\n";
  write_file(dir.path() / "-home-me-code" / "continued.jsonl", continued);

  Json j = ok("metrics.claudeUsage");
  EXPECT_EQ(j["scanned_files"], 2);
  EXPECT_EQ(j["scanned_lines"], 10);
  const Json w = j["windows"]["5h"];
  EXPECT_EQ(w["messages"], 6);  // A, B, B again, two unnamed lines, D
  EXPECT_EQ(w["input_tokens"], 100 + 5 * 1);
  EXPECT_EQ(w["cache_creation"], 20);
  EXPECT_EQ(w["cache_read"], 500);
  EXPECT_EQ(w["output_tokens"], 7 + 5 * 2);
  EXPECT_EQ(j["windows"]["30d"], w);
  EXPECT_EQ(j["by_model_7d"]["claude-opus-4-7"]["messages"], 4);
}

TEST(ClaudeUsage, EmptyAndFallbackLocations) {
  {
    ScopedEnv h("HOME", nullptr);
    ScopedEnv p("TIVRA_CLAUDE_PROJECTS_DIR", nullptr);
    Json j = m::claude_usage();
    EXPECT_EQ(j["scanned_files"], 0);
    EXPECT_EQ(j["by_model_7d"], Json::object());
    EXPECT_EQ(j["windows"]["30d"]["messages"], 0);
  }
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv p("TIVRA_CLAUDE_PROJECTS_DIR", "");
  EXPECT_EQ(m::claude_projects_dir(), home.path() / ".claude" / "projects");
  Json j = m::claude_usage();
  EXPECT_EQ(j["scanned_files"], 0);
  EXPECT_EQ(j["as_of"], m::format_unix_iso8601(j["as_of_epoch"].get<std::int64_t>()));
}

TEST(ClaudeUsage, ConsidersAtMost4000Files) {
  TempDir dir;
  ScopedEnv projects("TIVRA_CLAUDE_PROJECTS_DIR", dir.path().string());
  const std::string line = usage_line(m::now_unix() - 60, "", R"({"input_tokens":1})") + "\n";
  for (int d = 0; d < 5; ++d)
    for (int f = 0; f < 810; ++f) write_file(dir.path() / fmt::format("p{}", d) / fmt::format("{}.jsonl", f), line);
  EXPECT_EQ(m::collect_jsonl_files(dir.path(), 4000).size(), 4000u);
  EXPECT_EQ(m::collect_jsonl_files(dir.path(), 10).size(), 10u);
  Json j = m::claude_usage();
  // The 1.5 s read budget may stop a slow machine early, never late.
  EXPECT_LE(j["scanned_files"].get<int>(), 4000);
  EXPECT_EQ(j["windows"]["5h"]["input_tokens"], j["scanned_files"]);
}

// A named pipe (or a device) among the transcripts is no transcript: the
// report neither waits on it nor reads it, and counts the others.
TEST(ClaudeUsage, SkipsWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir;
  ScopedEnv projects("TIVRA_CLAUDE_PROJECTS_DIR", dir.path().string());
  const std::string line = usage_line(m::now_unix() - 60, "", R"({"input_tokens":3})") + "\n";
  write_file(dir.path() / "-home-me" / "real.jsonl", line);
  ASSERT_EQ(::mkfifo((dir.path() / "-home-me" / "pipe.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "-home-me" / "zero.jsonl");
  for (int call = 0; call < 2; ++call) {
    Json j = ok("metrics.claudeUsage");
    EXPECT_EQ(j["scanned_files"], 1);
    EXPECT_EQ(j["windows"]["5h"]["input_tokens"], 3);
  }
}

TEST(SessionContext, FromTranscript) {
  TempDir dir;
  const auto path = dir.path() / "abc-123.jsonl";
  std::string t;
  t += R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"input_tokens":5}}})" "\n";
  t += R"({"type":"user","message":{"usage":{"input_tokens":999999}}})" "\n";
  t += R"({"type":"assistant","message":{"usage":{"input_tokens":10,"cache_creation_input_tokens":2000,"cache_read_input_tokens":150000,"output_tokens":9}}})" "\n";
  write_file(path, t);
  Json j = m::session_context_from_jsonl(3, path);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"window", "found", "tokens_used", "tokens_limit", "pct_used", "model",
                                               "session_id"}));
  EXPECT_EQ(j["tokens_used"], 152010);
  EXPECT_EQ(j["model"], "claude-haiku-4-5");
  EXPECT_EQ(j["tokens_limit"], 200000);
  EXPECT_DOUBLE_EQ(j["pct_used"].get<double>(), 76.01);
  EXPECT_EQ(j["session_id"], "abc-123");

  write_file(path, R"({"type":"assistant","message":{"model":"claude-opus-4-7[1m]","usage":{"input_tokens":250000}}})" "\n");
  j = m::session_context_from_jsonl(1, path);
  EXPECT_EQ(j["tokens_limit"], 1000000);
  write_file(path, R"({"type":"assistant","message":{"model":"other","usage":{"input_tokens":250000}}})" "\n");
  EXPECT_DOUBLE_EQ(m::session_context_from_jsonl(1, path)["pct_used"].get<double>(), 25.0);
  write_file(path, R"({"type":"assistant","message":{"usage":{"input_tokens":150000}}})" "\n");
  EXPECT_DOUBLE_EQ(m::session_context_from_jsonl(1, path)["pct_used"].get<double>(), 75.0);

  write_file(path, std::string(100, 'x'));
  j = m::session_context_from_jsonl(2, path);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"window", "found", "error", "jsonl"}));
  EXPECT_EQ(j["error"], "JSONL has no assistant turn with usage yet");
  EXPECT_EQ(j["jsonl"], path.string());
  write_file(path, "");
  EXPECT_EQ(m::session_context_from_jsonl(2, path)["error"], "JSONL has no assistant turn with usage yet");
}

// The share is of the window the model really runs with: a session past a
// family's usual window runs with its larger one, so no session shows more
// than 100 % of a window it fits in; counts too large to add stop at the
// largest count instead of overflowing.
TEST(SessionContext, ShareOfTheModelsRealWindowForEachFamily) {
  TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  struct Row {
    std::string model;
    std::string usage;
    std::int64_t used, window;
    double pct;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const Row rows[] = {
      {"claude-opus-4-7", R"("input_tokens":150000)", 150000, 1000000, 15.0},
      {"claude-opus-4-6", R"("input_tokens":150000)", 150000, 200000, 75.0},
      {"claude-opus-4-6", R"("input_tokens":20,"cache_read_input_tokens":300000)", 300020, 1000000, 30.0},
      {"claude-sonnet-4-6", R"("input_tokens":300020)", 300020, 1000000, 30.0},
      {"claude-sonnet-4-6[1m]", R"("input_tokens":150000)", 150000, 1000000, 15.0},
      {"claude-haiku-4-5", R"("input_tokens":200000)", 200000, 200000, 100.0},
      {"claude-haiku-4-5", R"("input_tokens":200001)", 200001, 1000000, 20.0},
      {"", R"("input_tokens":250000)", 250000, 1000000, 25.0},
      {"claude-opus-4-6",
       R"("input_tokens":9223372036854775807,"cache_creation_input_tokens":9223372036854775807,"cache_read_input_tokens":5)",
       max, 1000000, std::round(static_cast<double>(max) / 1000000.0 * 100.0 * 100.0) / 100.0},
  };
  for (const auto& row : rows) {
    const std::string model = row.model.empty() ? std::string() : R"("model":")" + row.model + R"(",)";
    write_file(path, R"({"type":"assistant","message":{)" + model + R"("usage":{)" + row.usage + "}}}\n");
    Json j = m::session_context_from_jsonl(1, path);
    EXPECT_EQ(j["tokens_used"], row.used) << row.model << " " << row.usage;
    EXPECT_EQ(j["tokens_limit"], row.window) << row.model << " " << row.usage;
    EXPECT_DOUBLE_EQ(j["pct_used"].get<double>(), row.pct) << row.model << " " << row.usage;
  }
}

// A turn's tool output can run to megabytes after the latest usage record:
// the record is still the one reported, and a record written later
// replaces it.
TEST(SessionContext, TheLatestUsageIsFoundHoweverMuchOutputFollowsIt) {
  TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  const std::string record =
      R"({"type":"assistant","message":{"model":"claude-sonnet-4-6","usage":{"input_tokens":7}}})" "\n";
  const std::string filler = R"({"type":"user","message":{"content":")" + std::string(1000, 'a') + "\"}}\n";
  std::string t(6u << 20, '\n');
  t += record;
  auto grow_to = [&](std::size_t mib_after) {
    while (t.size() < (6u << 20) + record.size() + (mib_after << 20)) t += filler;
    write_file(path, t);
  };
  grow_to(3);
  EXPECT_EQ(m::session_context_from_jsonl(1, path)["tokens_used"], 7);
  grow_to(5);
  EXPECT_EQ(m::session_context_from_jsonl(1, path)["tokens_used"], 7);
  t += R"({"type":"assistant","message":{"usage":{"input_tokens":9}}})" "\n";
  write_file(path, t);
  const Json j = m::session_context_from_jsonl(1, path);
  EXPECT_EQ(j["tokens_used"], 9);
  EXPECT_EQ(j["model"], "claude-sonnet-4-6") << "a record without a model keeps the one named before";
}

TEST(SessionContext, WindowParameter) {
  for (const char* p : {R"({"window":0})", R"({"window":-2})", R"({"window":2.5})", R"({"window":"abc"})", "{}"}) {
    Json j = ok("metrics.sessionContext", Json::parse(p));
    EXPECT_EQ(j["found"], false) << p;
    EXPECT_EQ(j["error"], "window must be >= 1") << p;
  }
  EXPECT_EQ(ok("metrics.sessionContext", Json::parse(R"({"window":-2})"))["window"], -2);
  EXPECT_EQ(ok("metrics.sessionContext", Json::parse(R"({"window":2.5})"))["window"], 0);
}

}  // namespace
}  // namespace metrics_test
