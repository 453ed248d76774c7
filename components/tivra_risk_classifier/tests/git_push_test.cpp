#include <gtest/gtest.h>

#include "tivra_risk_classifier/git_push.hpp"

namespace tivra_risk_classifier {
namespace {

// Every git push of a line, and what it does in git's terms.
TEST(GitPushLine, EveryPushOfALine) {
  const struct {
    const char* text;
    std::size_t pushes;
    bool forces, deletes, alone;
  } cases[] = {
      {"git push", 1, false, false, true},
      {"git --no-pager push origin feature", 1, false, false, true},
      {"/usr/bin/git push origin HEAD", 1, false, false, true},
      {"git push -qd origin feature", 1, false, true, true},
      {"git push -ud origin feature", 1, false, true, true},
      {"git push origin \":feature\"", 1, false, true, true},
      {"git push origin \\:x", 1, false, true, true},
      {"git push \"--delete\" origin feature", 1, false, true, true},
      {"git push --de origin feature", 1, false, true, true},
      {"git push origin : feature", 1, false, false, true},
      {"git push origin '+main~1:main'", 1, true, false, true},
      {"git push -vf origin feature:main", 1, true, false, true},
      {"git push --forc origin x", 1, true, false, true},
      {"git push --force-with-lease", 1, true, false, true},
      {"git push --mir origin", 1, true, false, true},
      {"git push --pru origin", 1, true, false, true},
      {"git -c remote.origin.mirror=true push origin", 1, true, false, false},
      {"git -c Remote.origin.PUSH=+main~1:refs/heads/main push origin", 1, true, false, false},
      {"git --config-env=remote.origin.mirror=M push", 1, true, false, false},
      {"GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=remote.origin.mirror GIT_CONFIG_VALUE_0=true git push", 1, true, false,
       false},
      {"env GIT_CONFIG_PARAMETERS=\"'remote.origin.mirror'='true'\" git push", 1, true, false, false},
      {"git -c core.hooksPath=../../evilhooks push origin main", 1, false, false, false},
      {"git -C ../other push", 1, false, false, false},
      {"git push --receive-pack='touch ~/X; git-receive-pack' origin main", 1, false, false, false},
      {"git push --exec 'touch ~/X' origin main", 1, false, false, false},
      {"git push origin $BRANCH", 1, false, false, false},
      {"git push origin main > ~/.bashrc", 1, false, false, false},
      {"git push origin main; git branch -D topic", 1, false, false, false},
      {"git commit -m 'push fix' && git push origin +main~1:main", 1, true, false, false},
      {"git stash push && git push -vf origin feature:main", 1, true, false, false},
      {"git push && git push origin :old", 2, false, true, false},
      {"sudo -u bob git push -f origin main", 1, true, false, false},
      {"bash -lc 'git push origin :x'", 1, false, true, false},
      {"eval git push -f", 1, true, false, false},
      {"env -S 'git push -f origin main'", 1, true, false, false},
      {"su -c 'git push origin :x'", 1, false, true, false},
      {"bash -o pipefail -c 'git push -f'", 1, true, false, false},
      {"if git push; then echo ok; fi", 1, false, false, false},
      // Not pushes: a comment, data, another git command.
      {"rm -rf ~/Documents  # git push", 0, false, false, false},
      {"echo \"git push -f origin main\"", 0, false, false, false},
      {"git log --grep push", 0, false, false, false},
      {"git stash push", 0, false, false, false},
  };
  for (const auto& c : cases) {
    const PushLine line = read_push_line(c.text);
    ASSERT_EQ(line.pushes.size(), c.pushes) << c.text;
    bool forces = false, deletes = false;
    for (const auto& p : line.pushes) {
      forces = forces || push_forces(p, line.config_from_environment);
      deletes = deletes || push_deletes(p);
    }
    EXPECT_EQ(forces, c.forces) << c.text;
    EXPECT_EQ(deletes, c.deletes) << c.text;
    EXPECT_EQ(runs_only_the_push(line), c.alone) << c.text;
  }
  const PushLine line = read_push_line("git push -o ci.skip --repo=x origin +a:refs/heads/b c");
  ASSERT_EQ(line.pushes.size(), 1u);
  EXPECT_EQ(line.pushes[0].remote, "origin");
  EXPECT_EQ(line.pushes[0].refspecs, (std::vector<std::string>{"+a:refs/heads/b", "c"}));
}

TEST(GitPushLine, Refspecs) {
  const struct {
    const char* word;
    bool force, deletes;
    const char* destination;
  } cases[] = {
      {"main", false, false, "main"},        {"a:b", false, false, "b"},     {"a:", false, false, "a"},
      {"+HEAD~1:main", true, false, "main"}, {"++x", true, false, "x"},     {":x", false, true, "x"},
      {":", false, false, ""},               {"^refs/x", false, false, ""},
  };
  for (const auto& c : cases) {
    const Refspec r = read_refspec(c.word);
    EXPECT_EQ(r.force, c.force) << c.word;
    EXPECT_EQ(r.deletes, c.deletes) << c.word;
    EXPECT_EQ(r.destination, c.destination) << c.word;
  }
  EXPECT_TRUE(rewrites_push("remote.origin.mirror=true"));
  EXPECT_TRUE(rewrites_push("REMOTE.Origin.Push=+a:b"));
  EXPECT_TRUE(rewrites_push("remote.a.b.mirror"));
  EXPECT_FALSE(rewrites_push("remote.origin.url=x"));
  EXPECT_FALSE(rewrites_push("remote.mirror=true"));
  EXPECT_FALSE(rewrites_push("core.hooksPath=x"));
}

}  // namespace
}  // namespace tivra_risk_classifier
