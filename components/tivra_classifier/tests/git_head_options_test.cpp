// git's own options before its command, read through the one table as
// git reads them: each row is checked against the git installed here,
// whose trace names the command it runs, and which otherwise ends at once
// or refuses the words.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tivra_base/process.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

using tivra_classifier::GitHead;
using tivra_classifier::GitHeadEffect;
using tivra_classifier::read_git_head;

// What the installed git made of its words: the command its trace names
// ("" when it ran none), and how it exited.
struct GitRan {
  std::string command;
  int exit_code = -1;
};

GitRan run_git(const tivra_test::TempDir& repo, const std::vector<std::string>& words) {
  tivra_base::ProcessSpec git;
  git.argv = {"git"};
  git.argv.insert(git.argv.end(), words.begin() + 1, words.end());
  git.cwd = repo.path();
  git.env_set = {{"GIT_TRACE", "1"},       {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.path().string()},
                 {"GIT_PAGER", "cat"},     {"PAGER", "cat"},             {"LC_ALL", "C"}};
  git.deadline = std::chrono::seconds(20);
  const auto ran = tivra_base::run_process(git);
  EXPECT_TRUE(ran.has_value());
  if (!ran) return {};
  GitRan out{"", ran->exit_code.value_or(-1)};
  constexpr std::string_view kBuiltIn = "trace: built-in: git ";
  if (const auto at = ran->err.find(kBuiltIn); at != std::string::npos) {
    const auto from = at + kBuiltIn.size();
    out.command = ran->err.substr(from, ran->err.find_first_of(" \n", from) - from);
  }
  return out;
}

TEST(GitHeadOptions, TheCommandIsTheOneGitRuns) {
  const tivra_test::TempDir repo("git-head");
  for (std::vector<std::string> args : {std::vector<std::string>{"git", "init", "-q", "."},
                                        {"git", "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q",
                                         "--allow-empty", "-m", "a"}}) {
    tivra_base::ProcessSpec setup;
    setup.argv = std::move(args);
    setup.cwd = repo.path();
    setup.env_set = {{"HOME", repo.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    setup.deadline = std::chrono::seconds(20);
    const auto ran = tivra_base::run_process(setup);
    ASSERT_TRUE(ran.has_value() && ran->success()) << (ran ? ran->err : ran.error().text);
  }
  enum class Git { Runs, Ends, Refuses };
  const struct Row {
    std::vector<std::string> words;
    Git git;
    std::string command;  // for Runs: the command git names
    // An option only later versions of git know: an earlier one refuses it.
    bool later = false;
  } rows[] = {
      {{"git", "-C", ".", "status"}, Git::Runs, "status"},
      {{"git", "--git-dir", ".git", "--work-tree=.", "status"}, Git::Runs, "status"},
      {{"git", "--namespace", "x", "-c", "x.y=z", "--config-env", "x.y=HOME", "status"}, Git::Runs, "status"},
      {{"git", "-P", "-p", "--no-optional-locks", "--literal-pathspecs", "--no-replace-objects", "status"}, Git::Runs,
       "status"},
      // Its value is the next word, however it reads.
      {{"git", "--shallow-file", "x", "status"}, Git::Runs, "status"},
      {{"git", "--shallow-file", "-C", "status"}, Git::Runs, "status"},
      {{"git", "--attr-source", "HEAD", "status"}, Git::Runs, "status", true},
      {{"git", "--no-advice", "--no-lazy-fetch", "status"}, Git::Runs, "status", true},
      // "--exec-path" takes a value only after "=": alone, or spelled on,
      // it prints the folder and ends.
      {{"git", "--exec-path=/nonexistent", "status"}, Git::Runs, "status"},
      {{"git", "--exec-path", "status"}, Git::Ends, ""},
      {{"git", "--exec-path", "-C", "/", "status"}, Git::Ends, ""},
      {{"git", "--exec-pathx", "status"}, Git::Ends, ""},
      {{"git", "--html-path", "status"}, Git::Ends, ""},
      {{"git", "--list-cmds=main", "status"}, Git::Ends, ""},
      {{"git", "--version", "status"}, Git::Runs, "version"},
      {{"git", "-v", "clean", "-fdx"}, Git::Runs, "version"},
      // No abbreviation, no value glued to -C or -c, no "--list-cmds" alone.
      {{"git", "--git-di=.git", "status"}, Git::Refuses, ""},
      {{"git", "--no-pag", "status"}, Git::Refuses, ""},
      {{"git", "-C.", "status"}, Git::Refuses, ""},
      {{"git", "-cx.y=z", "status"}, Git::Refuses, ""},
      {{"git", "--list-cmds", "status"}, Git::Refuses, ""},
      {{"git", "-c"}, Git::Refuses, ""},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& w : row.words) (line += w) += ' ';
    const GitHead head = read_git_head(row.words, 0);
    EXPECT_EQ(head.refused, row.git == Git::Refuses) << line;
    EXPECT_EQ(head.ends, row.git == Git::Ends) << line;
    if (row.git == Git::Runs) {
      EXPECT_EQ(head.command, row.command) << line;
    } else if (row.git == Git::Ends) {
      EXPECT_EQ(head.subcommand, row.words.size()) << line;
    }
    const GitRan ran = run_git(repo, row.words);
    if (row.later && ran.exit_code == 129) continue;
    if (row.git == Git::Refuses) {
      EXPECT_EQ(ran.exit_code, 129) << line;
    } else {
      EXPECT_EQ(ran.command, row.command) << line << "exits " << ran.exit_code;
    }
    if (row.git == Git::Ends) {
      EXPECT_EQ(ran.exit_code, 0) << line;
    }
  }
}

// What the options tell git, as every reader sees it.
TEST(GitHeadOptions, EachOptionSaysWhatItTellsGit) {
  const std::vector<std::string> words{"git",  "-C", "a", "--git-dir=b", "--work-tree", "c", "-c", "k=v",
                                       "--config-env=n=V", "--exec-path=/x", "--bare", "push", "-C", "d"};
  const GitHead head = read_git_head(words, 0);
  EXPECT_EQ(head.command, "push");
  EXPECT_EQ(head.subcommand, 11u);
  EXPECT_TRUE(head.configured);
  EXPECT_FALSE(head.refused);
  EXPECT_EQ(head.folders(), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(head.values(GitHeadEffect::SetsConfig), std::vector<std::string_view>{"k=v"});
  EXPECT_EQ(head.values(GitHeadEffect::SetsConfigFromEnv), std::vector<std::string_view>{"n=V"});
  EXPECT_EQ(head.values(GitHeadEffect::SetsExecPath), std::vector<std::string_view>{"/x"});
  EXPECT_TRUE(head.has(GitHeadEffect::Bare));
  // A value missing at the end: git refuses, and runs nothing.
  const std::vector<std::string> cut_words{"git", "-c", "k=v", "--git-dir"};
  const GitHead cut = read_git_head(cut_words, 0);
  EXPECT_TRUE(cut.refused);
  EXPECT_EQ(cut.subcommand, 4u);
  EXPECT_TRUE(cut.folders().empty());
}

}  // namespace
