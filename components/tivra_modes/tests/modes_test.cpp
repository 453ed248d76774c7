#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_modes/approval_mode.hpp"
#include "tivra_modes/modes.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rpc_engine::modes;

// A temp HOME with the test-path switch off; environment restored after.
class ModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("modes");
    home_ = temp_dir_->path();
    save("HOME");
    save("TIVRA_GATE_TEST_PATHS");
    save("TIVRA_APPROVAL_MODE_PATH");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("TIVRA_GATE_TEST_PATHS");
    ::unsetenv("TIVRA_APPROVAL_MODE_PATH");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    temp_dir_.reset();
  }
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  fs::path claude() { return home_ / ".claude"; }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Reads the mode and returns {word, stderr output}.
  std::pair<std::string, std::string> read_with_log(const ModeFile& row) {
    ::testing::internal::CaptureStderr();
    std::string word = row.read();
    return {word, ::testing::internal::GetCapturedStderr()};
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ModesTest, MissingFilesGiveDefaultsSilently) {
  for (auto [row, expected] : {std::pair{&APPROVAL_MODE, "assisted"}, std::pair{&REVIEWER_MODE, "single"},
                               std::pair{&KILL_SWITCH_MODE, "off"}}) {
    auto [word, log] = read_with_log(*row);
    EXPECT_EQ(word, expected);
    EXPECT_EQ(log, "");
  }
  EXPECT_EQ(APPROVAL_MODE.path(), claude() / "tivra_approval_mode.json");
  EXPECT_EQ(kill_switch_auto_trip_path(), claude() / "tivra_kill_switch_auto_trip");
}

TEST_F(ModesTest, FileContentsGiveWordOrDefaultWithWarning) {
  fs::path file = claude() / "tivra_approval_mode.json";
  struct Case {
    const char* content;
    const char* word;
    const char* log;  // expected start of the warning, "" for none
  };
  const Case cases[] = {
      {R"({"mode":"standard"})", "standard", ""},
      {R"({"mode":"  FULL_AUTO "})", "full_auto", ""},
      {R"({"mode":"assisted","other":1})", "assisted", ""},
      {R"({"mode":"auto"})", "assisted",
       "[tivra-modes] WARNING: mode file present but value \"auto\" is not one of [standard, assisted, full_auto] ("},
      {R"({"mode":7})", "assisted", "[tivra-modes] WARNING: mode file present but value \"\" is not one of"},
      {R"({"mode":"a\"b"})", "assisted", "[tivra-modes] WARNING: mode file present but value \"a\\\"b\""},
      {"assisted", "assisted", "[tivra-modes] WARNING: mode file present but UNPARSEABLE ("},
  };
  for (const auto& c : cases) {
    write(file, c.content);
    auto [word, log] = read_with_log(APPROVAL_MODE);
    EXPECT_EQ(word, c.word) << c.content;
    if (std::string(c.log).empty()) {
      EXPECT_EQ(log, "") << c.content;
    } else {
      EXPECT_TRUE(log.starts_with(c.log)) << c.content << " → " << log;
      EXPECT_TRUE(log.ends_with("— using fail-safe default \"assisted\"\n")) << log;
    }
  }
}

TEST_F(ModesTest, FolderInPlaceOfFileIsUnreadable) {
  fs::create_directories(claude() / "tivra_reviewer_mode.json");
  auto [word, log] = read_with_log(REVIEWER_MODE);
  EXPECT_EQ(word, "single");
  EXPECT_EQ(log, "[tivra-modes] WARNING: mode file present but UNREADABLE (" +
                     (claude() / "tivra_reviewer_mode.json").string() +
                     "): Is a directory (os error 21) — using fail-safe default \"single\"\n");
  // Writing over a folder fails at the rename and leaves no temporary file.
  auto w = REVIEWER_MODE.write("triple");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with("write failed (rename): ")) << w.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(claude()), fs::directory_iterator()), 1);
}

TEST_F(ModesTest, SetModeValidatesAndWritesCompactJson) {
  auto stored = REVIEWER_MODE.write("  Triple ");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "triple");
  EXPECT_EQ(tivra_base::read_file(claude() / "tivra_reviewer_mode.json").value(), R"({"mode":"triple"})");
  auto refused = REVIEWER_MODE.write("double");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid mode: \"double\" (expected one of manual, single, triple)");
  EXPECT_EQ(REVIEWER_MODE.read(), "triple");
}

TEST_F(ModesTest, TestPathVariablesNeedTheSwitchExactlyOne) {
  fs::path custom = home_ / "elsewhere" / "approval.json";
  ::setenv("TIVRA_APPROVAL_MODE_PATH", custom.c_str(), 1);
  ::setenv("TIVRA_GATE_TEST_PATHS", "true", 1);
  EXPECT_EQ(APPROVAL_MODE.path(), claude() / "tivra_approval_mode.json");
  ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
  EXPECT_EQ(APPROVAL_MODE.path(), custom);
  ASSERT_TRUE(APPROVAL_MODE.write("standard"));
  EXPECT_TRUE(fs::exists(custom));
  // The standard-mode question never follows the variable.
  EXPECT_FALSE(approval_mode::is_standard_mode());
}

TEST_F(ModesTest, StandardModeIsStrict) {
  fs::path file = claude() / "tivra_approval_mode.json";
  write(file, R"({"mode":"standard"})");
  EXPECT_TRUE(approval_mode::is_standard_mode());
  write(file, R"({"mode":" standard"})");
  EXPECT_FALSE(approval_mode::is_standard_mode());
  EXPECT_EQ(APPROVAL_MODE.read(), "standard");  // the lenient reader trims
  write(file, R"({"mode":"STANDARD"})");
  EXPECT_FALSE(approval_mode::is_standard_mode());
  ::unsetenv("HOME");
  EXPECT_FALSE(approval_mode::is_standard_mode());
  EXPECT_EQ(APPROVAL_MODE.path(), fs::path(".claude/tivra_approval_mode.json"));
}

TEST_F(ModesTest, ConcurrentWritersNeverLeaveAPartialFile) {
  fs::path file = claude() / "tivra_kill_switch_mode.json";
  ASSERT_TRUE(KILL_SWITCH_MODE.write("off"));
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0}, failed_writes{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = tivra_base::read_file(file);
      if (!text) {
        ++bad_reads;
        continue;
      }
      auto parsed = tivra_base::parse_json(*text);
      if (!parsed || !parsed->contains("mode")) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  const char* words[] = {"on", "auto", "recommend", "off"};
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 150; ++i)
        if (!KILL_SWITCH_MODE.write(words[(w + i) % 4])) ++failed_writes;
    });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(bad_reads, 0);
  // Only the mode file remains: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(claude()), fs::directory_iterator()), 1);
}

}  // namespace
