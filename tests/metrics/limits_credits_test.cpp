// Plan limits against a fake usage server, and the credit probe with the
// fake agent program.
#include <fake_http/server.hpp>

#include "rpc_engine/metrics/reports.hpp"
#include "tivra_llm_spawn/work_dir.hpp"
#include "test_util.hpp"

namespace metrics_test {
namespace {

namespace m = rpc_engine::metrics;

struct LimitsEnv {
  TempDir home;
  fake_http::Server server;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv gated{"TIVRA_RIDE1_CONFIG_DIR", (home.path() / "gated").string()};
  ScopedEnv base{"TIVRA_CLAUDE_USAGE_BASE_URL", server.base_url()};

  void credentials(std::int64_t expires_ms, const fs::path& where) {
    write_file(where / ".credentials.json",
               Json{{"claudeAiOauth", {{"accessToken", "tok-123"}, {"expiresAt", expires_ms}}}}.dump());
  }
  void answer(int status, std::string body) {
    fake_http::Response r{status, std::move(body)};
    server.set_handler([r](const fake_http::Request&) { return r; });
  }
};

constexpr std::int64_t kFuture = 4'000'000'000'000;

TEST(ClaudeLimits, NoTokenMakesNoRequest) {
  LimitsEnv env;
  Json j = ok("metrics.claudeLimits");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"available", "reason", "five_hour_pct_used", "five_hour_resets",
                                               "weekly_pct_used", "weekly_resets", "weekly_opus_pct_used",
                                               "weekly_sonnet_pct_used", "checked_at"}));
  EXPECT_EQ(j["available"], false);
  EXPECT_EQ(j["reason"], "Could not read Claude usage limits: OAuth token unavailable.");
  EXPECT_TRUE(j["five_hour_pct_used"].is_null());
  EXPECT_TRUE(env.server.requests().empty());
}

TEST(ClaudeLimits, ReadsTheGatedFolderFirstAndSendsTheHeaders) {
  LimitsEnv env;
  env.credentials(kFuture, env.home.path() / "gated");
  write_file(env.home.path() / ".claude" / ".credentials.json", "{}");
  env.answer(200, R"({"five_hour":{"utilization":42.26,"resets_at":"2027-01-01T00:00:00Z"}})");
  Json j = ok("metrics.claudeLimits");
  EXPECT_EQ(j["available"], true);
  EXPECT_TRUE(j["reason"].is_null());
  EXPECT_DOUBLE_EQ(j["five_hour_pct_used"].get<double>(), 42.3);
  EXPECT_EQ(j["five_hour_resets"], "2027-01-01T00:00:00Z");
  EXPECT_TRUE(j["weekly_pct_used"].is_null());
  auto reqs = env.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/oauth/usage");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer tok-123");
  EXPECT_EQ(reqs[0].headers["anthropic-beta"], "oauth-2025-04-20");
  EXPECT_EQ(reqs[0].headers["accept"], "application/json");
}

TEST(ClaudeLimits, EveryReason) {
  LimitsEnv env;
  env.credentials(kFuture, env.home.path() / ".claude");
  struct Case {
    int status;
    const char* body;
    std::string reason;
  };
  const Case cases[] = {
      {429, "{}", "Could not read Claude usage limits: HTTP 429"},
      {200, "[]", "Claude usage endpoint returned no data."},
      {200, "\"ok\"", "Claude usage endpoint returned no data."},
      {200, R"({"seven_day_opus":{"utilization":50}})", "Claude usage endpoint returned no percentages."},
      {200, R"({"five_hour":null,"seven_day":{"utilization":"80"}})", "Claude usage endpoint returned no percentages."},
  };
  for (const auto& c : cases) {
    env.answer(c.status, c.body);
    Json j = m::claude_limits();
    EXPECT_EQ(j["available"], false) << c.body;
    EXPECT_EQ(j["reason"], c.reason) << c.body;
  }
  env.answer(200, R"({"seven_day_opus":{"utilization":50}})");
  EXPECT_DOUBLE_EQ(m::claude_limits()["weekly_opus_pct_used"].get<double>(), 50.0);
  env.answer(200, "{not json");
  EXPECT_TRUE(m::claude_limits()["reason"].get<std::string>().starts_with("malformed response: "));
  env.answer(200, R"({"five_hour":{"utilization":12.25},"seven_day":{"utilization":89.96},"seven_day_sonnet":{"utilization":12.24}})");
  Json j = m::claude_limits();
  EXPECT_DOUBLE_EQ(j["five_hour_pct_used"].get<double>(), 12.3);
  EXPECT_DOUBLE_EQ(j["weekly_pct_used"].get<double>(), 90.0);
  EXPECT_DOUBLE_EQ(j["weekly_sonnet_pct_used"].get<double>(), 12.2);
  EXPECT_EQ(m::claude_limits_rollup(j), "amber");

  // Expired one millisecond ago; and a server that is gone.
  env.credentials(1000, env.home.path() / ".claude");
  EXPECT_EQ(m::claude_limits()["reason"], "OAuth token expired (open Claude Code to refresh).");
  env.credentials(kFuture, env.home.path() / ".claude");
  ScopedEnv gone("TIVRA_CLAUDE_USAGE_BASE_URL", "http://127.0.0.1:1");
  EXPECT_TRUE(m::claude_limits()["reason"].get<std::string>().starts_with("Could not read Claude usage limits: "));
}

TEST(ClaudeLimits, TokenFieldsAndRollup) {
  EXPECT_FALSE(m::oauth_token_from_credentials(R"({"claudeAiOauth":{"accessToken":"a","expiresAt":1.5}})"));
  EXPECT_FALSE(m::oauth_token_from_credentials(R"({"claudeAiOauth":{"accessToken":1,"expiresAt":1}})"));
  EXPECT_EQ(m::oauth_token_from_credentials(R"({"claudeAiOauth":{"accessToken":"a","expiresAt":5}})")->expires_at_ms, 5);
  auto payload = [](const char* five, const char* week) {
    return Json::parse(std::string(R"({"available":true,"five_hour_pct_used":)") + five + R"(,"weekly_pct_used":)" +
                       week + R"(,"weekly_opus_pct_used":null,"weekly_sonnet_pct_used":null})");
  };
  EXPECT_EQ(m::claude_limits_rollup(payload("12.0", "95.5")), "amber");
  EXPECT_EQ(m::claude_limits_rollup(payload("12.0", "100.0")), "red");
  EXPECT_EQ(m::claude_limits_rollup(payload("null", "null")), "green");
  EXPECT_EQ(m::claude_limits_rollup(m::unavailable_limits(0, "x")), "green");
}

TEST(CreditProbe, ParsesTheAgentsWords) {
  Json j = m::parse_credit_probe(1, "Limit reached", "");
  EXPECT_EQ(j, Json::parse(R"({"state":"limited","resets":null,"detail":"Limit reached"})"));
  j = m::parse_credit_probe(0, "You've hit your usage limit · resets 3pm (Europe/Berlin)", "");
  EXPECT_EQ(j["state"], "limited");
  EXPECT_EQ(j["resets"], "3pm");
  j = m::parse_credit_probe(0, "You have reached your limit. Resets 5:00 PM.", "");
  EXPECT_EQ(j["resets"], "5:00 PM");
  EXPECT_EQ(m::parse_credit_probe(0, "you hit your quota\nlimit", "")["state"], "ok");
  EXPECT_EQ(m::parse_credit_probe(0, "OK", ""), Json::parse(R"({"state":"ok","resets":null,"detail":"OK"})"));
  EXPECT_EQ(m::parse_credit_probe(2, "", "")["detail"], "exit 2, no output");
  EXPECT_EQ(m::parse_credit_probe(-1, "", "")["state"], "unknown");
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "é";
  EXPECT_EQ(m::parse_credit_probe(0, long_text + long_text, "")["detail"].get<std::string>().size(), 600u);
  Json models = Json::parse(R"({"sonnet":{"state":"ok"},"opus":{"state":"limited","resets":"3pm"}})");
  EXPECT_EQ(m::format_credit_summary(models), "Sonnet: OK; Opus: limit reached, resets 3pm");
}

TEST(CreditProbe, WithTheFakeAgent) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv path("PATH", fake_claude::bin_dir().string() + ":/usr/bin:/bin");
  fake_claude::Scenario scenario(dir.path(), Json::parse(R"j({"rules":[
      {"model":"claude-sonnet-4-6","stdout":"OK"},
      {"model":"claude-opus-4-7","stdout":"You've hit your limit · resets 5pm (UTC)","exit":1}]})j"));
  Json j = ok("metrics.claudeCredits");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"as_of", "models", "any_limited", "summary"}));
  EXPECT_EQ(j["models"]["sonnet"], Json::parse(R"({"state":"ok","resets":null,"detail":"OK","model":"claude-sonnet-4-6"})"));
  EXPECT_EQ(j["models"]["opus"]["state"], "limited");
  EXPECT_EQ(j["any_limited"], true);
  EXPECT_EQ(j["summary"], "Sonnet: OK; Opus: limit reached, resets 5pm");
  auto runs = scenario.print_runs();
  ASSERT_EQ(runs.size(), 2u);
  Json argv = runs[0]["argv"];
  argv.erase(argv.begin());
  // The program's own run: no tools, the user's settings alone, the prompt
  // on standard input, in a folder of the program's own.
  EXPECT_EQ(argv, Json::parse(R"(["--print","--model","claude-sonnet-4-6","--tools","","--strict-mcp-config",)"
                              R"("--permission-mode","dontAsk","--setting-sources","user"])"));
  EXPECT_EQ(runs[0]["prompt"], "say OK");
  EXPECT_EQ(runs[0]["prompt_on_stdin"], true);
  EXPECT_EQ(runs[0]["cwd"], fs::canonical(tivra_llm_spawn::work_dir_path("usage-probe")).string());
}

TEST(CreditProbe, HangIsKilledAtTheDeadline) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv path("PATH", fake_claude::bin_dir().string() + ":/usr/bin:/bin");
  const fs::path pids = dir.path() / "pids";
  fake_claude::Scenario scenario(
      dir.path(), Json{{"default", {{"sleep_ms", 60000}, {"pid_file", pids.string()}}}});
  Json j = m::claude_credits(std::chrono::milliseconds(1500));
  EXPECT_EQ(j["models"]["sonnet"]["detail"], "probe error: claude probe for claude-sonnet-4-6 timed out");
  EXPECT_EQ(j["models"]["opus"]["detail"], "probe error: claude probe for claude-opus-4-7 timed out");
  EXPECT_EQ(j["summary"], "Sonnet: status unknown; Opus: status unknown");
  // Both children are gone (killed and reaped by their owner).
  std::ifstream in(pids);
  int pid = 0;
  int seen = 0;
  while (in >> pid) {
    ++seen;
    EXPECT_NE(kill(pid, 0), 0) << pid;
  }
  EXPECT_EQ(seen, 2);
}

TEST(CreditProbe, MissingProgram) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  Json j = m::claude_credits();
  EXPECT_EQ(j["models"]["sonnet"]["detail"], "probe error: claude CLI not found");
  EXPECT_EQ(j["any_limited"], false);
  EXPECT_EQ(j["summary"], "Sonnet: status unknown; Opus: status unknown");
}

}  // namespace
}  // namespace metrics_test
