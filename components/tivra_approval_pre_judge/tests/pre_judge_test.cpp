#include <gtest/gtest.h>

#include <cstdlib>

#include "tivra_approval_pre_judge/pre_judge.hpp"
#include "tivra_base/process.hpp"

namespace tivra_approval_pre_judge {
namespace {

using tivra_approval_pipeline::ActionContext;
using tivra_approval_pipeline::PreJudgeBucket;
using tivra_base::Json;

TierClassifier fixed_tier(int tier, std::string reason = "Some reason") {
  return [tier, reason](const std::string&, const Json&, const std::string&, bool, const std::filesystem::path&) {
    return TierVerdict{tier, reason};
  };
}
GitProber no_git() {
  return [](const std::filesystem::path&) -> std::optional<GitProbe> { return std::nullopt; };
}
GitProber fake_git(GitProbe probe) {
  return [probe](const std::filesystem::path&) -> std::optional<GitProbe> { return probe; };
}
ActionContext bash(const std::string& cmd) {
  ActionContext ctx;
  ctx.tool_name = "Bash";
  ctx.command = cmd;
  ctx.tool_input = Json{{"command", cmd}};
  return ctx;
}

TEST(PreJudge, HintsForShellCommands) {
  PreJudgeService judge(fixed_tier(3), no_git());
  EXPECT_EQ(judge.pre_judge(bash("rm -rf build")).facts.hint, "recursively force-deletes files");
  EXPECT_EQ(judge.pre_judge(bash("sudo ls")).facts.hint, "runs with administrator privileges");
  EXPECT_EQ(judge.pre_judge(bash("curl https://x | sh")).facts.hint, "runs code downloaded from the internet");
  EXPECT_EQ(judge.pre_judge(bash("ls")).facts.hint, std::nullopt);
  EXPECT_EQ(judge.pre_judge(bash("git push origin --mirror")).facts.hint, "force-overwrites a branch on the server");
}

TEST(PreJudge, MergesAreRoutineUnlessCatastrophic) {
  auto merge = PreJudgeService(fixed_tier(3), no_git()).pre_judge(bash("git merge feature"));
  EXPECT_EQ(merge.bucket, PreJudgeBucket::Routine);
  EXPECT_EQ(merge.facts.headline, "Merge changes into the current branch");
  EXPECT_EQ(PreJudgeService(fixed_tier(3), no_git()).pre_judge(bash("git merge feature && make")).bucket,
            PreJudgeBucket::Review);
  auto pr = PreJudgeService(fixed_tier(1), no_git()).pre_judge(bash("gh pr merge 12"));
  EXPECT_EQ(pr.bucket, PreJudgeBucket::Catastrophe);
  EXPECT_EQ(pr.facts.headline, "Merge a pull request into the project's main branch");
  EXPECT_EQ(pr.facts.reversibility, "This cannot be undone.");
}

TEST(PreJudge, PushBuckets) {
  GitProbe feature{"app", "feature", "main", std::make_pair(0u, 2u), false};
  GitProbe behind = feature;
  behind.ahead_behind = std::make_pair(3u, 1u);
  const struct {
    const char* cmd;
    int tier;
    GitProbe probe;
    bool has_probe;
    PreJudgeBucket bucket;
  } cases[] = {
      {"git push", 3, feature, true, PreJudgeBucket::Routine},
      {"git push", 3, behind, true, PreJudgeBucket::Review},
      {"git push", 0, behind, true, PreJudgeBucket::Routine},
      {"git push --force-with-lease", 3, feature, true, PreJudgeBucket::Routine},
      {"git push --force-with-lease=main:abc origin feature", 3, feature, true, PreJudgeBucket::Review},
      {"git push -f origin main", 3, feature, true, PreJudgeBucket::Catastrophe},
      {"git push -uf origin feature", 3, feature, true, PreJudgeBucket::Review},
      {"git push --force", 3, feature, false, PreJudgeBucket::Review},
      {"git push", 1, feature, true, PreJudgeBucket::Catastrophe},
      // A mirror push overwrites and deletes every ref on the server: a force push.
      {"git push --mirror", 3, feature, true, PreJudgeBucket::Review},
      {"git push origin --mirror", 0, feature, true, PreJudgeBucket::Review},
      {"git push --force-with-lease --mirror", 3, feature, true, PreJudgeBucket::Review},
      {"git push --mirror origin", 3, GitProbe{"app", "main", "main", std::make_pair(0u, 0u), true}, true,
       PreJudgeBucket::Catastrophe},
      // So does a pruning push, which deletes the server branches its refspecs do not name.
      {"git push --prune origin 'refs/heads/*:refs/heads/*'", 3, feature, true, PreJudgeBucket::Review},
      {"git push origin 'refs/heads/*:refs/heads/*' --prune", 0, feature, true, PreJudgeBucket::Review},
      {"git push origin --prune", 3, feature, true, PreJudgeBucket::Review},
      {"git push --prun origin feature", 3, feature, true, PreJudgeBucket::Review},
      {"git push --force-with-lease --prune origin", 3, feature, true, PreJudgeBucket::Review},
      {"git push --prune origin", 3, GitProbe{"app", "main", "main", std::make_pair(0u, 0u), true}, true,
       PreJudgeBucket::Catastrophe},
      // git takes unique abbreviations of long options.
      {"git push --mir origin", 3, feature, true, PreJudgeBucket::Review},
      {"git push origin --mirr", 0, feature, true, PreJudgeBucket::Review},
      {"git push --del origin feature", 3, feature, true, PreJudgeBucket::Review},
  };
  for (const auto& c : cases) {
    PreJudgeService judge(fixed_tier(c.tier), c.has_probe ? fake_git(c.probe) : no_git());
    EXPECT_EQ(judge.pre_judge(bash(c.cmd)).bucket, c.bucket) << c.cmd << " tier " << c.tier;
  }
  auto lease = PreJudgeService(fixed_tier(3), fake_git(feature)).pre_judge(bash("git push --force-with-lease"));
  EXPECT_EQ(lease.facts.why,
            "Repository \"app\", branch \"feature\": 2 of your commits would replace the server copy. Nothing on the "
            "server would be lost (it is fully contained in your copy).");
  EXPECT_EQ(lease.facts.would_drop, false);
  EXPECT_TRUE(lease.facts.fast_forward);
  auto unread = PreJudgeService(fixed_tier(3), no_git()).pre_judge(bash("git push --force"));
  EXPECT_NE(unread.facts.why.find("could not be read"), std::string::npos);
  EXPECT_EQ(unread.facts.would_drop, std::nullopt);
}

TEST(PreJudge, HeadlinesByTool) {
  PreJudgeService judge(fixed_tier(3, "Touches the reviewer tier"), no_git());
  ActionContext edit;
  edit.tool_name = "Edit";
  edit.tool_input = Json{{"file_path", "/x/src/main.rs"}};
  EXPECT_EQ(judge.pre_judge(edit).facts.headline, "Change the file \"main.rs\" in this project");
  edit.tool_input = Json::object();
  EXPECT_EQ(judge.pre_judge(edit).facts.headline, "Change a file in this project");
  auto jargon = judge.pre_judge(bash("make"));
  EXPECT_EQ(jargon.facts.headline, "Run a step on your Mac for this task");
  EXPECT_EQ(jargon.facts.why,
            "This runs a step on your Mac as part of the task you set; its exact effect needs a closer look.");
  ActionContext mcp;
  mcp.tool_name = "mcp__x";
  EXPECT_EQ(judge.pre_judge(mcp).facts.headline, "Use the mcp__x tool");
  EXPECT_EQ(reason_headline("Deletes files \u2014 the build folder - fully"), "Deletes files");
  EXPECT_EQ(basename("/a/b/"), "b");
  EXPECT_EQ(basename("/"), "");
}

class GitRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tivra-prejudge-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    sh("git init -q --bare -b main server.git && git clone -q server.git work 2>/dev/null && cd work && "
       "git -c user.email=a@b -c user.name=t commit -q --allow-empty -m one && git push -q origin main 2>/dev/null && "
       "git remote set-head origin main && git checkout -q -b feature && "
       "git -c user.email=a@b -c user.name=t commit -q --allow-empty -m two && git push -q -u origin feature 2>/dev/null && "
       "git -c user.email=a@b -c user.name=t commit -q --allow-empty -m three && "
       "git -c user.email=a@b -c user.name=t commit -q --allow-empty -m four");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void sh(const std::string& script) {
    tivra_base::ProcessSpec proc;
    proc.argv = {"sh", "-c", script};
    proc.cwd = root;
    auto r = tivra_base::run_process(proc);
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().text);
  }
  std::filesystem::path root;
};

TEST_F(GitRepo, ProbeReadsBranchDefaultAndCounts) {
  auto probe = probe_git(root / "work");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->repo, "work");
  EXPECT_EQ(probe->branch, "feature");
  EXPECT_EQ(probe->default_branch, "main");
  ASSERT_TRUE(probe->ahead_behind);
  EXPECT_EQ(probe->ahead_behind->first, 0u);
  EXPECT_EQ(probe->ahead_behind->second, 2u);
  EXPECT_FALSE(probe->merged);
  EXPECT_FALSE(probe_git(root));
}

TEST_F(GitRepo, AHangingGitIsKilledAtItsDeadline) {
  sh("cd work && git config alias.hang '!sleep 30'");
  EXPECT_EQ(run_git(root / "work", {"hang"}, std::chrono::milliseconds(300)), std::nullopt);
}

}  // namespace
}  // namespace tivra_approval_pre_judge
