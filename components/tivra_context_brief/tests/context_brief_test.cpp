#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_claude/fake_claude.hpp"
#include "tivra_base/json.hpp"
#include "tivra_context_brief/context_brief.hpp"

namespace {

namespace fs = std::filesystem;
using tivra_base::Json;
using tivra_context_brief::extract_context_brief;
using tivra_context_brief::scrub_context;

Json user(const std::string& text) { return Json{{"type", "user"}, {"message", {{"content", text}}}}; }
Json assistant(const std::string& text) {
  return Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}};
}

fs::path write_transcript(const fs::path& dir, const std::vector<Json>& entries, const std::string& prefix = "") {
  fs::path p = dir / "t.jsonl";
  std::ofstream out(p);
  out << prefix;
  for (const auto& e : entries) out << tivra_base::dump_compact(e) << "\n";
  return p;
}

TEST(ContextBrief, BlankMissingAndEmptyTranscriptsGiveAnEmptyBrief) {
  fake_claude::TempDir dir;
  std::ofstream(dir.path() / "empty.jsonl");
  for (std::string path : {std::string("   "), (dir.path() / "missing").string(), (dir.path() / "empty.jsonl").string()}) {
    auto b = extract_context_brief(path);
    EXPECT_TRUE(b.user_goal.empty() && b.recent_why.empty()) << path;
    EXPECT_EQ(b.to_compact_string(), "");
  }
}

TEST(ContextBrief, KeepsTheLastFiveTurnsNewestGoalFirstAndSkipsNoise) {
  fake_claude::TempDir dir;
  Json sidechain = user("side");
  sidechain["isSidechain"] = true;
  Json meta = user("meta");
  meta["isMeta"] = true;
  Json tool_result{{"type", "user"},
                   {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", "x"}}})}}}};
  auto p = write_transcript(dir.path(), {
      user("too old to count"),
      user("first request A"),
      assistant("VERDICT: APPROVE"),
      sidechain, meta, tool_result,
      user("<command-name>ignored"),
      assistant("working on it"),
      user("[Image #1] second request B ```rm -rf x``` done"),
      assistant("I will run the tests next"),
      Json{{"type", "system"}, {"message", {{"content", "sys"}}}},
  }, "{\"cut off line\n");
  auto b = extract_context_brief(p.string());
  EXPECT_EQ(b.user_goal, "second request B (code omitted) done / first request A");
  EXPECT_EQ(b.recent_why, "I will run the tests next");
  EXPECT_EQ(b.to_compact_string(),
            "What the user is trying to do: second request B (code omitted) done / first request A\n"
            "Why Claude reached for this step: I will run the tests next");
}

TEST(ContextBrief, OnlyTheLastFiveTurnsReachTheGoal) {
  fake_claude::TempDir dir;
  auto p = write_transcript(dir.path(), {user("A"), assistant("1"), assistant("2"), assistant("3"), assistant("4"),
                                         assistant("5")});
  EXPECT_EQ(extract_context_brief(p.string()).user_goal, "");
}

TEST(ContextBrief, ReadsOnlyTheTailOfAHugeTranscript) {
  fake_claude::TempDir dir;
  fs::path p = dir.path() / "big.jsonl";
  {
    std::ofstream out(p);
    std::string filler = tivra_base::dump_compact(assistant(std::string(1000, 'z')));
    out << tivra_base::dump_compact(user("ancient goal")) << "\n";
    for (int i = 0; i < 10000; ++i) out << filler << "\n";
    out << tivra_base::dump_compact(user("latest goal")) << "\n";
  }
  auto b = extract_context_brief(p.string());
  EXPECT_EQ(b.user_goal, "latest goal");
}

TEST(ContextBrief, UnclosedFenceDropsTheRestAndFieldsAreClamped) {
  using tivra_context_brief::clean_turn_text;
  EXPECT_EQ(clean_turn_text("keep ``` lost forever"), "keep (code omitted)");
  EXPECT_EQ(clean_turn_text("[Image #1] hello [Image no close"), "hello [Image no close");
  std::string long_text(900, 'a');
  EXPECT_EQ(tivra_context_brief::clamp(long_text), std::string(700, 'a'));
}

// The brief loses what the one scrubber takes (tivra_base::scrub_secrets)
// and what scrub_prose takes; a word of prose stays.
TEST(ScrubContext, RedactsCredentials) {
  const std::string ghp = "ghp_0123456789abcdefABCDEF0123456789abcd";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"api_key=abc123 rest", "api_key=[redacted] rest"},
      {"PASSWORD=hunter2!", "PASSWORD=[redacted]"},
      {"DATABASE_PASSWORD=hunter2 and JWT_SECRET=x9", "DATABASE_PASSWORD=[redacted] and JWT_SECRET=[redacted]"},
      {"token= ends", "token= ends"},
      {"pk=value", "pk=value"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
      {"use sk-ant-api03-abcdef now", "use sk-[redacted] now"},
      {ghp + " xoxb-1234567890-abcdef AKIAIOSFODNN7EXAMPLE", "ghp_[redacted] xoxb-[redacted] AKIA[redacted]"},
      {"connect to postgres://app:s3cret@db/app", "connect to postgres://app:[redacted]@db/app"},
      {"run mysql -uroot -psecret", "run mysql -uroot -p[redacted]"},
      // Prose, code and long words are no secrets.
      {"the basic example passes a bearer token", "the basic example passes a bearer token"},
      {"## Basic example", "## Basic example"},
      {"token = request.headers.get(\"X-Session\")", "token = request.headers.get(\"X-Session\")"},
      {"password = getpass.getpass()", "password = getpass.getpass()"},
      {std::string(40, 'q'), std::string(40, 'q')},
      {std::string(39, 'q') + "7", std::string(39, 'q') + "7"},
      {"see /Users/x/secret.txt (T2)", "see this file"},
      // Quotes and brackets beyond ASCII are no part of the token.
      {"\u201c" + ghp + "\u201d and \u00absk-proj-abcdef0123456789XYZ\u00bb", "\u201cghp_[redacted]\u201d and \u00absk-[redacted]\u00bb"},
      {"\u201capi_key=abc123\u201d", "\u201capi_key=[redacted]"},
      {"caf\u00e9 \u201cna\u00efve\u201d", "caf\u00e9 \u201cna\u00efve\u201d"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_context(c.in), c.out) << c.in;
}

}  // namespace
