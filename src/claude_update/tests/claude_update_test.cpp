#include <gtest/gtest.h>

#include <time.h>

#include <fstream>

#include "claude_update/claude_update.hpp"
#include "setup_clock/test_support.hpp"

namespace claude_update {
namespace {

using setup_test::SetupSandbox;

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_state(); }
  void TearDown() override { testing::reset_state(); }
  std::string log_text() {
    return tivra_base::read_file(box_.home() / "Library/Logs/Tivra/claude_update.log").value_or("");
  }
  SetupSandbox box_;
};

TEST_F(UpdateTest, NoProgramIsASkipAndTheStateStartsEmpty) {
  EXPECT_EQ(to_json(current_state()).dump(),
            R"({"last_run_at":null,"last_version_before":null,"last_version_after":null,"last_status":null,"last_reason":null})");
  run_once();
  auto st = current_state();
  EXPECT_EQ(st.last_status, "skip");
  EXPECT_EQ(st.last_reason, "claude binary not found on PATH or at ~/.local/bin/claude");
  EXPECT_FALSE(st.last_version_before);
  EXPECT_FALSE(st.last_version_after);
  ASSERT_TRUE(st.last_run_at);
  EXPECT_EQ(log_text(), log_line_for(*st.last_run_at, std::nullopt, std::nullopt, "skip",
                                     "claude binary not found on PATH or at ~/.local/bin/claude") +
                            "\n");
  EXPECT_NE(log_text().find("] before= after= status=skip reason=claude binary"), std::string::npos);
}

TEST_F(UpdateTest, OutcomesOfTheUpdateRun) {
  auto version = box_.root() / "version";
  std::ofstream(version) << "1.0.0 (Claude Code)";
  box_.fake("claude", "V='" + version.string() + "'\ncase \"$1\" in --version) cat \"$V\" ;;\n" +
                          "update) printf '2.0.0 (Claude Code)' > \"$V\"; echo updated ;; esac");
  run_once();
  auto st = current_state();
  EXPECT_EQ(st.last_status, "ok");
  EXPECT_EQ(st.last_version_before, "1.0.0 (Claude Code)");
  EXPECT_EQ(st.last_version_after, "2.0.0 (Claude Code)");
  EXPECT_EQ(st.last_reason, "");

  // A long multi-line error: the reason keeps 200 characters; the log
  // line has no line breaks.
  std::string long_err(150, 'x');
  box_.fake("claude", "case \"$1\" in --version) echo 1.5.0 ;; update) printf '  first line\\n\\tsecond " + long_err +
                          "\\nthird " + long_err + "\\n' >&2; exit 1 ;; esac");
  run_once();
  st = current_state();
  EXPECT_EQ(st.last_status, "fail");
  std::string err = "first line\n\tsecond " + long_err + "\nthird " + long_err;
  EXPECT_EQ(st.last_reason, "claude update exited exit status: 1: " + err.substr(0, 200));
  EXPECT_EQ(st.last_version_after, "1.5.0");
  std::string log = log_text();
  auto last = log.substr(log.rfind("\n", log.size() - 2) + 1);
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1);
  EXPECT_NE(last.find("status=fail reason=claude update exited exit status: 1: first line  second xxx"),
            std::string::npos);

  box_.fake("claude", "case \"$1\" in --version) echo 1.5.0 ;; update) exec sleep 60 ;; esac");
  setup_clock::testing::set_limit_scale(1, 300);
  run_once();
  st = current_state();
  EXPECT_EQ(st.last_status, "fail");
  EXPECT_EQ(st.last_reason, "claude update timed out after 300s");
  EXPECT_FALSE(st.last_version_after);
}

TEST(UpdateLogLine, TimeAndReasonFormat) {
  tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  auto secs = static_cast<std::uint64_t>(timegm(&t));
  EXPECT_EQ(log_line_for(secs, std::string("1.0"), std::nullopt, "fail", "a\tb\r\nc" + std::string(400, 'z')),
            "[2026-03-04T05:06:07Z] before=1.0 after= status=fail reason=a b  c" + std::string(294, 'z'));
}

}  // namespace
}  // namespace claude_update
