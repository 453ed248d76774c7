#include <gtest/gtest.h>

#include <sstream>

#include "claude_proxy/claude_step.hpp"
#include "claude_proxy/detect.hpp"
#include "claude_proxy/which_claude.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_llm_spawn/own_run.hpp"

namespace claude_proxy {
namespace {

using setup_test::SetupSandbox;
using Kind = ClaudeStep::Kind;

TEST(ClaudeStep, VersionTextsDecideTheStep) {
  struct Case {
    const char* version;
    Kind kind;
  };
  const Case cases[] = {
      {"2.1.3 (Claude Code)", Kind::Adopt}, {"0.2.9", Kind::UpdateInPlace}, {"0.9beta", Kind::UpdateInPlace},
      {"0", Kind::Adopt},                   {"0.beta", Kind::Adopt},        {"v0.5", Kind::Adopt},
      {"+0.5", Kind::UpdateInPlace},        {"", Kind::Adopt},              {" 0.7.1 \n", Kind::UpdateInPlace},
      {"0.99999999999", Kind::Adopt},       {"-0.5", Kind::Adopt},          {"1.0.0", Kind::Adopt},
  };
  for (const auto& c : cases) {
    auto step = decide_claude_step(std::make_pair(std::string("/x/claude"), std::string(c.version)));
    EXPECT_EQ(step.kind, c.kind) << c.version;
    EXPECT_EQ(step.path, "/x/claude");
  }
  EXPECT_EQ(decide_claude_step(std::nullopt), ClaudeStep::install());
}

TEST(WhichClaude, TriesCandidatesInOrderAndKillsOneThatHangs) {
  SetupSandbox box;
  // First candidate (TIVRA_EXTRA_BIN_DIRS) exits 1: skipped.
  box.fake("claude", "exit 1");
  auto second = box.script(box.home() / ".local/bin/claude", "echo 2.0.0");
  EXPECT_EQ(which_claude(), second);

  // A candidate that never answers is killed at the (scaled) deadline and
  // leaves nothing running; the next one is taken.
  auto pid_file = box.root() / "hang.pid";
  box.fake("claude", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
  setup_clock::testing::set_limit_scale(1, 100);  // 120 s → 1.2 s
  EXPECT_EQ(which_claude(), second);
  auto pid = tivra_base::read_file(pid_file);
  ASSERT_TRUE(pid) << "the hanging candidate never started";
  EXPECT_FALSE(setup_test::process_alive(std::stol(*pid)));

  // HOME unset: ~/.local/bin is not searched; nothing answers.
  box.fake("claude", "exit 1");
  box.env.unset("HOME");
  EXPECT_FALSE(which_claude());
}

TEST(DetectClaudeCli, AnswersFoundNotFoundAndFailedVersionRuns) {
  SetupSandbox box;
  ::testing::internal::CaptureStderr();
  auto st = detect_claude_cli();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[tivra] detect_claude_cli invoked"), std::string::npos);
  EXPECT_FALSE(st.found);
  EXPECT_FALSE(st.path);
  EXPECT_FALSE(st.version);
  EXPECT_EQ(st.error, "`claude` not found on PATH. Install it from https://docs.anthropic.com/en/docs/claude-code/ "
                      "and run `claude login`.");

  auto claude = box.fake("claude", "echo '  2.1.3 (Claude Code)  '");
  st = detect_claude_cli();
  EXPECT_TRUE(st.found);
  EXPECT_EQ(st.path, claude.string());
  EXPECT_EQ(st.version, "2.1.3 (Claude Code)");
  EXPECT_FALSE(st.error);
  EXPECT_EQ(claude_version_of(claude), "2.1.3 (Claude Code)");

  // Prints nothing but exits 0: found, version empty; the version read
  // gives nothing.
  box.fake("claude", "exit 0");
  st = detect_claude_cli();
  EXPECT_TRUE(st.found);
  EXPECT_EQ(st.version, "");
  EXPECT_FALSE(claude_version_of(claude));

  // Answers the lookup's probe, then fails the second run.
  auto count = box.root() / "count";
  box.fake("claude", "n=$(cat '" + count.string() + "' 2>/dev/null || echo 0); echo $((n+1)) > '" + count.string() +
                         "'\n[ \"$n\" = 0 ] && exit 0\necho ' boom ' >&2; exit 2");
  st = detect_claude_cli();
  EXPECT_TRUE(st.found);
  EXPECT_FALSE(st.version);
  EXPECT_EQ(st.error, "`claude --version` exited exit status: 2: boom");
}

TEST(VerifyRoundTrip, TimesTheReplyAndReportsEachFailure) {
  SetupSandbox box;
  auto v = verify_round_trip("ok", std::chrono::seconds(30));
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.error, "failed to spawn claude: could not find `claude` on PATH");
  EXPECT_EQ(v.reply_excerpt, "");

  // 250 two-byte characters with white space around: cut to 200 characters.
  std::string reply;
  for (int i = 0; i < 250; ++i) reply += "\xc3\xa9";
  box.fake("claude", "[ \"$1\" = --version ] && exit 0\n[ \"$(cat)\" = ok ] || exit 9\nprintf '  " + reply + "\\n'");
  v = verify_round_trip("ok", std::chrono::seconds(30));
  ASSERT_TRUE(v.ok) << v.error.value_or("");
  EXPECT_EQ(v.reply_excerpt.size(), 400u);
  EXPECT_FALSE(v.error);

  box.fake("claude", "[ \"$1\" = --version ] && exit 0\necho 'rate limited' >&2; exit 1");
  v = verify_round_trip("ok", std::chrono::seconds(30));
  EXPECT_EQ(v.error, "subprocess i/o: claude exited exit status: 1: rate limited");

  box.fake("claude", "[ \"$1\" = --version ] && exit 0\nexec sleep 60");
  setup_clock::testing::set_limit_scale(1, 30);  // 30 s → 1 s
  v = verify_round_trip("ok", std::chrono::seconds(30));
  EXPECT_EQ(v.error, "subprocess i/o: claude verify timed out after 30s");
  EXPECT_GE(v.latency_ms, 900u);
}

// The window's check run and the version read are the program's own runs
// of the agent: each in a folder of the program's own (never the folder the
// desktop was started from, whose project settings could name hooks), the
// check with no tools and the user's settings alone, its prompt on
// standard input.
TEST(VerifyRoundTrip, TheCheckRunIsTheProgramsOwn) {
  SetupSandbox box;
  const auto started_in = box.root() / "project";
  std::filesystem::create_directories(started_in / ".claude");
  const auto log = box.root() / "runs.log";
  box.fake("claude", "{ pwd -P; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> '" + log.string() +
                         "'\n[ \"$1\" = --version ] && { echo '2.1.0 (Claude Code)'; exit 0; }\n"
                         "printf 'stdin=%s\\n' \"$(cat)\" >> '" + log.string() + "'\necho ok");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(started_in);
  const auto detected = detect_claude_cli();
  const auto checked = verify_round_trip("ok", std::chrono::seconds(30));
  std::filesystem::current_path(before);
  ASSERT_TRUE(checked.ok) << checked.error.value_or("");
  ASSERT_TRUE(detected.version) << detected.error.value_or("");

  std::vector<std::string> lines;
  std::istringstream in(tivra_base::read_file(log).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  // The last run is the check: its folder, its arguments, its input.
  const std::string check_folder = lines[lines.size() - 3];
  EXPECT_EQ(check_folder, std::filesystem::canonical(tivra_llm_spawn::work_dir_path("check")).string());
  EXPECT_EQ(lines[lines.size() - 2],
            "[--print][--output-format][text][--tools][][--strict-mcp-config][--permission-mode][dontAsk]"
            "[--setting-sources][user]");
  EXPECT_EQ(lines.back(), "stdin=ok");
  // Every version read before it (the lookup's and the detection's).
  const auto command_folder = std::filesystem::canonical(tivra_llm_spawn::work_dir_path(tivra_llm_spawn::kCommandRole));
  for (std::size_t i = 0; i + 3 < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], command_folder.string());
    EXPECT_EQ(lines[i + 1], "[--version]");
  }
  for (const auto& line : lines) EXPECT_EQ(line.find(started_in.string()), std::string::npos) << line;
}

}  // namespace
}  // namespace claude_proxy
