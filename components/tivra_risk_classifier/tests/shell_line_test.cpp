#include <gtest/gtest.h>

#include "tivra_risk_classifier/git_push.hpp"
#include "tivra_risk_classifier/shell_line.hpp"

namespace tivra_risk_classifier {
namespace {

using Commands = std::vector<std::vector<std::string>>;

Commands words_of(const ShellLine& line) {
  Commands out;
  for (const auto& c : line.commands) {
    out.emplace_back();
    for (const auto& w : c.words) out.back().push_back(w.text);
  }
  return out;
}

TEST(ShellLine, ReadsWordsAndCommandsAsTheShellDoes) {
  const struct {
    const char* text;
    Commands commands;
  } cases[] = {
      {R"(git push origin "+main~1:main" '+x' \+y \:z)", {{"git", "push", "origin", "+main~1:main", "+x", "+y", ":z"}}},
      {"git push origin \\\n+main~1:main", {{"git", "push", "origin", "+main~1:main"}}},
      {"git push && rm -rf .", {{"git", "push"}, {"rm", "-rf", "."}}},
      {"git push || a; b & c | d\ne", {{"git", "push"}, {"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
      {R"(echo 'a; b' "c && d" e\;f)", {{"echo", "a; b", "c && d", "e;f"}}},
      {"rm -rf ~/Documents  # git push", {{"rm", "-rf", "~/Documents"}}},
      {"echo a#b", {{"echo", "a#b"}}},
      {"git push origin $'\\x2bma\\151n'", {{"git", "push", "origin", "+main"}}},
      {R"(echo "a\"b\$c\d")", {{"echo", "a\"b$c\\d"}}},
      {"git commit -m 'push fix' && git push", {{"git", "commit", "-m", "push fix"}, {"git", "push"}}},
      // Substitutions run too: their commands are read before the one holding them ends.
      {"git push origin main $(touch ~/X)", {{"touch", "~/X"}, {"git", "push", "origin", "main", "$(touch ~/X)"}}},
      {"a `b \\`c\\``", {{"c"}, {"b", "`c`"}, {"a", "`b \\`c\\``"}}},
      {"echo ${X:-$(id)} \"$(git push)\"", {{"id"}, {"git", "push"}, {"echo", "${X:-$(id)}", "$(git push)"}}},
      {"diff <(ls a) b", {{"ls", "a"}, {"diff", "/dev/fd/?", "b"}}},
      // A here-document's body is data, not commands.
      {"cat <<'EOF' > notes\ngit push -f origin main\nEOF\nls", {{"cat"}, {"ls"}}},
      {"cat <<-EOF\n\tgit push\n\tEOF\nls", {{"cat"}, {"ls"}}},
      {"git push 2>&1 >/dev/null", {{"git", "push"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(read_shell_line(c.text)), c.commands) << c.text;
}

TEST(ShellLine, MarksWhatTheLineDoesBesidesItsCommands) {
  const struct {
    const char* text;
    bool substitution, redirect, comment, grouping, complete;
  } cases[] = {
      {"git push origin main", false, false, false, false, true},
      {"git push origin main > ~/.bashrc", false, true, false, false, true},
      {"git push 2>&1 | tail -3", false, false, false, false, true},
      {"git push >/dev/null 2>&1 <input", false, false, false, false, true},
      {"git push &> log", false, true, false, false, true},
      {"git push 2>log", false, true, false, false, true},
      {"git push >&log", false, true, false, false, true},
      {"cat <<EOF\nx\nEOF", false, true, false, false, true},
      {"git push `touch x`", true, false, false, false, true},
      {"git push $(touch x)", true, false, false, false, true},
      {"git push # && rm -rf /", false, false, true, false, true},
      {"(git push)", false, false, false, true, true},
      {"git push 'open", false, false, false, false, false},
      {"git push \"open", false, false, false, false, false},
      {"git push $(open", true, false, false, false, false},
      {"git push \\", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const ShellLine line = read_shell_line(c.text);
    EXPECT_EQ(line.substitution, c.substitution) << c.text;
    EXPECT_EQ(line.redirect, c.redirect) << c.text;
    EXPECT_EQ(line.comment, c.comment) << c.text;
    EXPECT_EQ(line.grouping, c.grouping) << c.text;
    EXPECT_EQ(line.complete, c.complete) << c.text;
  }
  // Words the shell still changes are marked; quoted ones are not.
  const auto marks = [](const char* text) {
    std::vector<bool> out;
    const ShellLine line = read_shell_line(text);
    for (const auto& w : line.commands.back().words) out.push_back(w.expands);
    return out;
  };
  EXPECT_EQ(marks("git push origin $B \"$B\" '$B' * '*' {a,b} x"),
            (std::vector<bool>{false, false, false, true, true, false, true, false, true, false}));
  // Nesting stops at a bound instead of exhausting the stack.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "$(";
  EXPECT_FALSE(read_shell_line(deep).complete);
}

// Every git push of a line, and what it does in git's terms.
TEST(ShellLine, GitPushesOfALine) {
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

TEST(ShellLine, Refspecs) {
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
