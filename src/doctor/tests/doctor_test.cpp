#include <gtest/gtest.h>

#include "doctor/doctor.hpp"
#include "python_runtime/python_runtime.hpp"
#include "setup_clock/test_support.hpp"
#include "tmux_runtime/tmux_runtime.hpp"

namespace doctor {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;

class DoctorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.env.set("PATH", box_.bin().string());
    box_.pin_system_folders(box_.root() / "none");
  }
  SetupSandbox box_;
};

TEST_F(DoctorRun, ElevenChecksInOrderOnAnEmptyHome) {
  auto report = run();
  const char* names[] = {"claude", "python", "tmux",     "relay", "claude-update", "sleep",
                         "disk",   "data_dir", "keychain", "os",    "memory"};
  ASSERT_EQ(report.checks.size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(report.checks[i].name, names[i]);
  EXPECT_FALSE(report.all_ok);
  EXPECT_FALSE(report.checks[0].ok);
  EXPECT_EQ(report.checks[0].detail,
            "`claude` not found on PATH or at `~/.local/bin/claude`. Install with the in-app Install button or follow "
            "https://docs.anthropic.com/en/docs/claude-code/.");
  EXPECT_FALSE(report.checks[3].ok);  // the sandbox's relay port refuses
  EXPECT_TRUE(report.checks[3].detail.starts_with("relay: could not open a TCP connection to 127.0.0.1:443 ("));
  EXPECT_TRUE(report.checks[10].ok);
  EXPECT_EQ(report.checks[10].detail,
            "OPTIONAL: long-term memory not installed yet \u2014 Claude works without it; Tivra installs it on first "
            "run.");

  auto json = to_json(report);
  EXPECT_EQ(json.begin().key(), "all_ok");
  EXPECT_EQ(json["checks"].size(), 11u);
  EXPECT_EQ(json["checks"][0].dump(), to_json(report.checks[0]).dump());
  EXPECT_TRUE(json["checks"][0].dump().starts_with("{\"name\":\"claude\",\"ok\":false,\"detail\":"));
}

TEST_F(DoctorRun, ClaudeCheckRunsTheFoundProgram) {
  auto claude = box_.fake("claude", "echo '2.1.0 (Claude Code)'");
  auto check = check_claude();
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.detail, claude.string() + " \u2014 2.1.0 (Claude Code)");

  // Answers the lookup's probe, then breaks before the doctor's own run.
  const fs::path count = box_.root() / "count";
  box_.fake("claude", "n=$(cat '" + count.string() + "' 2>/dev/null || echo 0); echo $((n+1)) > '" + count.string() +
                          "'\nif [ \"$n\" -ge 1 ]; then echo 'broken install' >&2; exit 3; fi\necho 2.1.0");
  check = check_claude();
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.detail, claude.string() + " present but `--version` exited exit status: 3: broken install");

  // A program that stops answering cannot hold the doctor for good.
  setup_clock::testing::set_limit_scale(1, 30);
  std::filesystem::remove(count);
  box_.fake("claude", "n=$(cat '" + count.string() + "' 2>/dev/null || echo 0); echo $((n+1)) > '" + count.string() +
                          "'\nif [ \"$n\" -ge 1 ]; then exec sleep 60; fi\necho 2.1.0");
  check = check_claude();
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.detail, claude.string() + " present but `--version` did not finish within 15 s");
}

TEST(DoctorChecks, AllOkOnlyWhenEveryCheckPasses) {
  EXPECT_TRUE(report_of({{"a", true, ""}, {"b", true, ""}}).all_ok);
  EXPECT_FALSE(report_of({{"a", true, ""}, {"sleep", false, "x"}}).all_ok);
}

TEST(DoctorChecks, UpdateLoopHealth) {
  using claude_update::UpdateState;
  const std::uint64_t now = 1'000'000;
  auto at = [&](std::optional<std::uint64_t> run_at, std::optional<std::string> status,
                std::optional<std::string> before = std::nullopt, std::optional<std::string> after = std::nullopt,
                std::optional<std::string> reason = std::nullopt) {
    UpdateState s;
    s.last_run_at = run_at;
    s.last_status = std::move(status);
    s.last_version_before = std::move(before);
    s.last_version_after = std::move(after);
    s.last_reason = std::move(reason);
    return check_claude_update_at(s, now);
  };
  struct Case {
    DoctorCheck got;
    bool ok;
    std::string detail;
  } cases[] = {
      {at(std::nullopt, std::nullopt), true, "background loop hasn't run yet \u2014 first tick fires on launch"},
      {at(now - 90'000, "ok", "1.0", "1.1"), true, "last ran 1d ago (1.1)"},
      {at(now - 90'001, "ok", "1.0"), false,
       "STALE: background loop last ran 1d ago (status=ok, 1.0) \u2014 it should run every 24h, so it appears to have "
       "stopped. Restart Tivra."},
      {at(std::nullopt, "ok"), true, "last ran unknown ago (unknown)"},
      {at(now + 50, "fail", std::nullopt, std::nullopt, "exit 1"), false,
       "last run 0s ago: status=fail version=unknown reason=exit 1"},
      {at(now - 120, "skip", "2.0"), false, "last run 2m ago: status=skip version=2.0 reason="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.name, "claude-update");
    EXPECT_EQ(c.got.ok, c.ok) << c.detail;
    EXPECT_EQ(c.got.detail, c.detail);
  }
  UpdateState ran;
  ran.last_status = "ok";
  ran.last_run_at = 5;
  EXPECT_EQ(check_claude_update_at(ran, std::nullopt).detail, "last ran unknown ago (unknown)");  // clock before 1970

  const std::pair<std::uint64_t, const char*> ages[] = {{59, "59s"},  {60, "1m"},     {3'599, "59m"},
                                                         {3'600, "1h"}, {86'399, "23h"}, {86'400, "1d"}};
  for (const auto& [s, text] : ages) EXPECT_EQ(format_age(s), text);
}

}  // namespace
}  // namespace doctor
