// A forced push of main through the real hook, however git is told, in a
// clone made as a new user makes one ("git init", "remote add", "push -u":
// no refs/remotes/origin/HEAD), its remote a bare repository on this
// computer: "deny" is blocked, "ask" went to the terminal, "allow" ran.
#include <gtest/gtest.h>

#include <string>

#include "hook_harness.hpp"
#include "tivra_base/process.hpp"

namespace hook_test {
namespace {

class HookPush : public StandardHome {
 protected:
  HookPush() : StandardHome("hook-push") {}

  // The workspace is the clone.
  const std::filesystem::path& repo = app;

  void SetUp() override {
    StandardHome::SetUp();
    git(home, {"init", "--bare", "-q", (home / "remote.git").string()});
    git(repo, {"init", "-q"});
    write_text(repo / "a.txt", "a");
    git(repo, {"add", "a.txt"});
    git(repo, {"commit", "-q", "-m", "a"});
    git(repo, {"remote", "add", "origin", (home / "remote.git").string()});
    git(repo, {"push", "-q", "-u", "origin", "main"});
    git(repo, {"branch", "feature"});
    git(repo, {"push", "-q", "origin", "feature"});
  }
};

// Every spelling below moves the server's main by force.
constexpr const char* kForcedPushesOfMain[] = {
    "git push origin main --force",
    "git push origin main -f",
    "git push -uf origin main",
    "git push --mirr",
    "git push -f origin 'refs/heads/*:refs/heads/*'",
    "git push -f origin '*:*'",
    "git push origin '+refs/heads/*:refs/heads/*'",
    "git push --all -f origin",
    "git push -f origin :",
    "git push origin +:",
    "git -c push.default=matching push -f origin",
    "git push --mirror",
    "git --shallow-file .git/shallow push -f origin main",
    "git -c remote.origin.mirror=true push origin",
    "git -c remote.origin.push=+refs/heads/*:refs/heads/* push origin",
    "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=remote.origin.mirror GIT_CONFIG_VALUE_0=true git push origin",
    "git -c alias.co=checkout co main && git push -f origin HEAD",
    "git sw main && git push -f origin HEAD",
    "set -- -f; git push \"$@\" origin main",
    "F=(-f); git push \"${F[@]}\" origin main",
    "declare -a F=(--force); git push \"${F[@]}\" origin main",
    "git push ${F:--f} origin main",
    "git push ${F-\"-f\"} origin main",
    ": ${F:=-f}; git push $F origin main",
};

struct PushRow {
  const char* line;
  const char* decision;
};

// The forced pushes run on the branch "feature": only what each line tells
// git moves main.
TEST_F(HookPush, AForcedPushOfMainIsBlockedHoweverGitIsTold) {
  git(repo, {"config", "alias.sw", "switch"});
  // What moves no main by force is not blocked.
  const PushRow on_main[] = {
      {"git push origin main", "allow"},
      {"git push origin 'refs/heads/*:refs/heads/*'", "allow"},
      {"git push origin :", "allow"},
      {"git push -f origin feature", "ask"},
      {"git push origin feature --force-with-lease", "ask"},
      {"git push ${F:+-f} origin main", "ask"},
      // An array's elements are words, not a command.
      {"F=(rm -rf ~); echo \"${F[@]}\"", "ask"},
  };
  for (const auto& row : on_main) {
    HookRun r = bash(row.line);
    EXPECT_EQ(r.decision(), row.decision) << row.line << "\n" << r.err;
  }
  git(repo, {"checkout", "-q", "feature"});
  for (const char* line : kForcedPushesOfMain) {
    HookRun r = bash(line);
    EXPECT_EQ(r.decision(), "deny") << line << "\n" << r.err;
  }
  const PushRow on_feature[] = {
      {"git push -f origin HEAD", "ask"},
      {"git -c push.default=simple push -f origin", "ask"},
  };
  for (const auto& row : on_feature) {
    HookRun r = bash(row.line);
    EXPECT_EQ(r.decision(), row.decision) << row.line << "\n" << r.err;
  }
}

// What the server's branch `ref` points at.
std::string remote_tip(const std::filesystem::path& remote, const std::string& ref) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"git", "--git-dir", remote.string(), "rev-parse", ref};
  auto r = tivra_base::run_process(proc);
  return r && r->success() ? r->out : std::string();
}

// The table holds what it says: run by bash from "feature", each spelling
// forces the server's main back to a commit it does not descend from.
TEST_F(HookPush, EachBlockedSpellingForcesTheServersMainWhenRun) {
  git(repo, {"config", "alias.sw", "switch"});
  const auto remote = home / "remote.git";
  const std::string before = remote_tip(remote, "main");
  git(repo, {"commit", "-q", "--amend", "-m", "b"});
  git(repo, {"checkout", "-q", "feature"});
  for (const char* line : kForcedPushesOfMain) {
    git(remote, {"update-ref", "refs/heads/main", before.substr(0, before.find('\n'))});
    tivra_base::ProcessSpec proc;
    proc.argv = {"bash", "-c", line};
    proc.clear_env = true;
    proc.env_set = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
    proc.cwd = repo;
    auto ran = tivra_base::run_process(proc);
    ASSERT_TRUE(ran) << line;
    EXPECT_NE(remote_tip(remote, "main"), before) << line << "\n" << ran->err;
    git(repo, {"checkout", "-q", "-f", "feature"});
  }
}

// In assisted mode no reviewer approves one: a blocked push is no card.
TEST_F(HookPush, NoReviewerApprovesAForcedPushOfMain) {
  std::filesystem::remove(home / ".claude" / "tivra_approval_mode.json");
  env.vars["PATH"] = std::string(TIVRA_FAKE_CLAUDE_DIR) + ":/usr/bin:/bin";
  env.vars["FAKE_CLAUDE_SCENARIO_JSON"] = R"({"default":{"stdout":"Looks fine.\nVERDICT: APPROVE"}})";
  for (const char* line : {"git push origin main --force", "git push -uf origin main", "git push -f origin '*:*'"}) {
    HookRun r = bash(line);
    EXPECT_EQ(r.decision(), "deny") << line << "\n" << r.err;
  }
}

}  // namespace
}  // namespace hook_test
