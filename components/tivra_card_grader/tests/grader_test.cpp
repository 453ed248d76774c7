#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include "tivra_test/computer_words.hpp"

#include "fake_claude/fake_claude.hpp"
#include "tivra_card_grader/grader.hpp"
#include "tivra_card_grader/prompts.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_llm_spawn/data_block.hpp"
#include "tivra_llm_spawn/resolver.hpp"

namespace {

using tivra_base::Json;
using tivra_card_grader::Grade;
using tivra_card_grader::parse_grade;

// The golden file as written, in the macOS build's words.
std::string grader_golden_file(const char* name) {
  std::ifstream in(std::string(TIVRA_SOURCE_DIR) + "/components/tivra_card_grader/tests/golden/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The golden text as this build says it: "Mac" is the build's word for the
// computer.
std::string grader_golden(const char* name) {
  return tivra_test::in_computer_words(grader_golden_file(name));
}

TEST(GraderPrompt, FixedTextsMatchTheGoldenFilesByteForByte) {
  EXPECT_EQ(tivra_card_grader::prompts::kGraderInstructions, grader_golden("grader_instructions.txt"));
  EXPECT_EQ(grader_golden_file("grader_instructions.txt").size(), 2473u);
  EXPECT_EQ(tivra_card_grader::prompts::kGraderOutputFormat, grader_golden("grader_output_format.txt"));
  EXPECT_EQ(tivra_card_grader::prompts::kGraderOutputFormat.size(), 274u);
  std::string p = tivra_card_grader::build_grader_prompt("  Head  ", std::string(1500, 'b'));
  EXPECT_EQ(p, grader_golden("grader_instructions.txt") + "\n\n" +
                   tivra_llm_spawn::data_block("CARD", "CARD HEADLINE: Head\nCARD BODY: " + std::string(1200, 'b')) + "\n" +
                   grader_golden("grader_output_format.txt") + "\n");
}

// A draft quoting a file the investigator read reaches the grader less its
// secret; its ordinary words about a token or a password stay.
TEST(GraderPrompt, ADraftsSecretIsTakenOut) {
  const std::string p = tivra_card_grader::build_grader_prompt(
      "Update the database password", "The .env sets DATABASE_PASSWORD=Sup3rS3cretPw for the basic example.");
  EXPECT_EQ(p.find("Sup3rS3cretPw"), std::string::npos) << p;
  EXPECT_NE(p.find("CARD HEADLINE: Update the database password\nCARD BODY: The .env sets "
                   "DATABASE_PASSWORD=[redacted] for the basic example."),
            std::string::npos)
      << p;
}

TEST(ParseGrade, ReadsTheFirstVerdictLine) {
  struct Case {
    std::string out;
    Grade want;
  } cases[] = {
      {"PASS\nA clear card.", Grade::Pass("A clear card.")},
      {"VERDICT: FAIL — uses the word daemon", Grade::Fail("uses the word daemon")},
      {"pass\nfine for anyone", Grade::Pass("fine for anyone")},
      {"PASSING grade", Grade::Pass("ING grade")},
      {"Let me look.\nFAIL\nJargon.", Grade::Fail("Let me look. Jargon.")},
      {"PASS\r\nFAIL\r\n", Grade::Pass("FAIL")},
      {"FAIL", Grade::Fail("not decidable by a non-expert")},
      {"PASS", Grade::Pass("decidable")},
      {"I think it is good", Grade::Unavailable("grader returned no clear PASS/FAIL — shipping best attempt")},
      {"VERDICT:VERDICT: fail - x", Grade::Fail("x")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_grade(c.out), c.want) << c.out;
  EXPECT_EQ(tivra_card_grader::first_line_reason("Fail: ..: -- reason", "FAIL"), "reason");
  EXPECT_EQ(tivra_card_grader::first_line_reason("nothing here", "PASS"), "");
}

TEST(GradeCard, EmptyBodyFailsWithoutRunningAndMissingProgramIsUnavailable) {
  fake_claude::TempDir dir;
  fake_claude::Scenario sc(dir.path(), Json{{"default", {{"stdout", "PASS"}}}});
  tivra_llm_spawn::set_claude_resolver([] { return std::optional<std::filesystem::path>(fake_claude::program()); });
  EXPECT_EQ(tivra_card_grader::grade_card("h", "  \n"), Grade::Fail("card body is empty"));
  EXPECT_TRUE(sc.runs().empty());
  tivra_llm_spawn::set_claude_resolver(nullptr);
  fake_claude::ScopedEnv path("PATH", dir.path().string());
  EXPECT_EQ(tivra_card_grader::grade_card("h", "body"), Grade::Unavailable("grader CLI unavailable — shipping best attempt"));
}

TEST(GradeCard, RunsSonnetInAPrivateFolder) {
  fake_claude::TempDir home;
  fake_claude::ScopedEnv h("HOME", home.path().string());
  fake_claude::Scenario sc(home.path(), Json{{"rules", {{{"model", "claude-sonnet-4-6"}, {"contains", "CARD BODY: the body"},
                                                         {"stdout", "FAIL\nsays repo"}}}}});
  tivra_llm_spawn::set_claude_resolver([] { return std::optional<std::filesystem::path>(fake_claude::program()); });
  EXPECT_EQ(tivra_card_grader::grade_card("Head", "the body"), Grade::Fail("says repo"));
  auto runs = sc.print_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cwd"], (home.path() / "Library/Application Support/com.tivra.desktop/scratch/tivra-grader-cwd").string());
  tivra_llm_spawn::set_claude_resolver(nullptr);
}

TEST(GradeCard, LauncherErrorIsUnavailableWithItsText) {
  fake_claude::TempDir home;
  fake_claude::ScopedEnv h("HOME", home.path().string());
  fake_claude::Scenario sc(home.path(), Json{{"default", {{"stderr", "boom"}, {"exit", 2}}}});
  tivra_llm_spawn::set_claude_resolver([] { return std::optional<std::filesystem::path>(fake_claude::program()); });
  EXPECT_EQ(tivra_card_grader::grade_card("Head", "body"),
            Grade::Unavailable("all models failed [claude-sonnet-4-6: non-zero exit: exit status: 2]"));
  tivra_llm_spawn::set_claude_resolver(nullptr);
}

}  // namespace
