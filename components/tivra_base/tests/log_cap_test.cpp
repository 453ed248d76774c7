#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_cap.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tivra_base::RepeatFolder;
using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LogCapDir : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("logcap");
    dir_ = temp_dir_->path();
  }
  void TearDown() override { temp_dir_.reset(); }
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
};

// Two checks failing every few seconds, interleaved: each is shown twice
// in its window, then counted, and the count is told when the window ends.
TEST(RepeatFolding, TicksFoldIntoOneCountedLinePerWindow) {
  RepeatFolder folder(60s, 2, 8);
  const auto t0 = RepeatFolder::Clock::time_point{} + 1h;
  struct Tick {
    int at;
    const char* line;
    std::vector<std::string> out;
  };
  const Tick ticks[] = {
      {0, "A", {"A"}},   {5, "B", {"B"}},  {10, "A", {"A"}}, {15, "B", {"B"}},
      {20, "A", {}},     {25, "B", {}},    {30, "A", {}},    {40, "A", {}},
      {50, "A", {}},     {52, "C", {"C"}},
      // A's window (from 0 s) has closed: its four held repeats, then A anew.
      {60, "A", {"A (repeated 4 times)", "A"}},
      // B's closed at 65 s with one held repeat, told on the next line.
      {66, "C", {"B (repeated 1 time)", "C"}},
      {70, "B", {"B"}},
  };
  for (const auto& t : ticks) EXPECT_EQ(folder.take(t.line, t0 + std::chrono::seconds(t.at)), t.out) << t.at;

  // Past the lines it follows, the oldest gives way, its count told.
  RepeatFolder small(60s, 1, 2);
  EXPECT_EQ(small.take("A", t0), std::vector<std::string>{"A"});
  EXPECT_TRUE(small.take("A", t0 + 1s).empty());
  EXPECT_EQ(small.take("B", t0 + 2s), std::vector<std::string>{"B"});
  EXPECT_EQ(small.take("C", t0 + 3s), (std::vector<std::string>{"A (repeated 1 time)", "C"}));
}

TEST_F(LogCapDir, AFullLogBecomesThePreviousOne) {
  const fs::path log = dir_ / "x.log";
  EXPECT_FALSE(tivra_base::rotate_log_if_full(log, 10));  // none yet
  ASSERT_TRUE(tivra_base::atomic_write_file(log, "123456789"));
  EXPECT_FALSE(tivra_base::rotate_log_if_full(log, 10));
  ASSERT_TRUE(tivra_base::atomic_write_file(tivra_base::previous_log_path(log), "oldest"));
  ASSERT_TRUE(tivra_base::atomic_write_file(log, "0123456789"));
  EXPECT_TRUE(tivra_base::rotate_log_if_full(log, 10));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(tivra_base::read_file(dir_ / "x.log.1").value_or(""), "0123456789");
}

// The program's own output, capped: the newest lines are kept across at
// most two files, the oldest dropped, and a repeated line folded.
TEST_F(LogCapDir, TheProgramsOutputStaysUnderItsCap) {
  const fs::path log = dir_ / "trace.log";
  constexpr std::uintmax_t kCap = 100 * 1024;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(3);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    tivra_base::cap_output_log(log, kCap);
    const std::string pad(90, '.');
    for (int i = 0; i < 3000; ++i) tivra_base::logf("line {} {}", i, pad);
    for (int i = 0; i < 50; ++i) tivra_base::log_line("[tick] tmux missing");
    tivra_base::log_line("last");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string now = tivra_base::read_file(log).value_or("");
  const std::string before = tivra_base::read_file(tivra_base::previous_log_path(log)).value_or("");
  EXPECT_FALSE(before.empty());
  EXPECT_LT(now.size() + before.size(), 2 * kCap + 64 * 1024 + 200);
  EXPECT_NE(now.find("line 2999 "), std::string::npos);
  EXPECT_EQ((now + before).find("line 0 "), std::string::npos);
  EXPECT_EQ(occurrences(now, "[tick] tmux missing\n"), 2u) << now.substr(now.size() - 300);
  EXPECT_TRUE(now.ends_with("[tick] tmux missing\nlast\n"));
}

// A drawing's rows repeat by nature: a block of lines reaches the log
// whole, none folded away as a repeat, each line scrubbed and escaped as a
// log line is, and lines around it fold as before.
TEST_F(LogCapDir, ABlockOfLinesIsWrittenWholeAndNeverFolded) {
  const fs::path log = dir_ / "trace.log";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(3);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    tivra_base::cap_output_log(log);
    for (int i = 0; i < 3; ++i) tivra_base::log_line("row");
    tivra_base::log_block("head\nrow\nrow\nrow\nAuthorization: Bearer abcdef123456\nbell\a\n");
    tivra_base::log_block("row\nrow");
    tivra_base::log_line("row");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tivra_base::read_file(log).value_or(""),
            "row\nrow\n"
            "head\nrow\nrow\nrow\nAuthorization: Bearer [redacted]\nbell\\x07\n"
            "row\nrow\n");
}

}  // namespace
