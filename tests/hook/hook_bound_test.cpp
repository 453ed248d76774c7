// Long lines through the real hook in standard mode ("allow" ran as
// routine, "ask" went to the terminal, "deny" was blocked): every line is
// answered within the judgement's bound of work, a catastrophe found in
// what was read is blocked, and a line read only in part is the owner's.
// How long the answers take is measured by bench/long_line.
#include <gtest/gtest.h>

#include <string>

#include "hook_harness.hpp"

namespace hook_test {
namespace {

class HookBound : public StandardHome {
 protected:
  HookBound() : StandardHome("hook-bound") {}
};

std::string repeated(std::string_view unit, int times) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(times));
  for (int k = 0; k < times; ++k) out += unit;
  return out;
}

// The readings that grew with what a line repeats are read in full, each
// in time linear in the line: a repository named anew before each of
// thousands of git commands, the project spelt thousands of ways through
// links, and thousands of git settings given by variables.
TEST_F(HookBound, LinesThatRepeatAReadingAreJudgedInFull) {
  std::string exports;
  for (int k = 0; k < 3000; ++k) exports += "export GIT_DIR=x" + std::to_string(k) + "/../.git; git status; ";
  EXPECT_EQ(bash(exports + "rm -rf ~", app).decision(), "deny");

  // 2,048 spellings of the project through its links "a" and "b", each a
  // forced push of main to a remote on this computer.
  const auto repo = synced_repo(home, code);
  std::filesystem::create_directory_symlink(".", repo / "a");
  std::filesystem::create_directory_symlink(".", repo / "b");
  std::string pushes;
  for (int n = 0; n < 2048; ++n) {
    std::string spelling;
    for (int bit = 10; bit >= 0; --bit) (spelling += (n >> bit) & 1 ? 'b' : 'a') += bit > 0 ? "/" : "";
    pushes += "git -C " + spelling + " push -f origin HEAD; ";
  }
  EXPECT_EQ(bash(pushes, repo).decision(), "deny");

  std::string settings = "GIT_CONFIG_COUNT=2001 ";
  for (int k = 0; k < 2000; ++k)
    settings += "GIT_CONFIG_KEY_" + std::to_string(k) + "=alias.x" + std::to_string(k) + " GIT_CONFIG_VALUE_" +
                std::to_string(k) + "=status ";
  EXPECT_EQ(bash(settings + "GIT_CONFIG_KEY_2000=core.pager GIT_CONFIG_VALUE_2000='rm -rf ~' git log", app).decision(),
            "deny");
  EXPECT_EQ(bash(settings + "git log", app).decision(), "ask");
}

// Past the judgement's bound of work the line is read no further: a
// catastrophe already found is blocked, and anything else, however
// harmless its start, is the owner's call.
TEST_F(HookBound, PastItsBoundALineIsTheOwnersUnlessACatastropheWasFound) {
  const std::string padding = repeated(": ;", 200000);
  const struct {
    std::string line;
    const char* decision;
  } rows[] = {
      {"rm -rf ~; " + padding, "deny"},
      {padding + " rm -rf ~", "ask"},
      {repeated("ls; ", 150000), "ask"},
      {"cat notes.txt" + repeated(" notes.txt", 100000), "ask"},
  };
  for (const auto& row : rows) {
    HookRun r = bash(row.line, app);
    EXPECT_EQ(r.decision(), row.decision) << row.line.substr(0, 60) << "\n" << r.err;
  }
}

// Past the bound of commands a line's reading keeps, the rest is still
// read for a catastrophe, as the shell runs it: a command repeated after
// its variable or folder changed, a long script handed to a shell or fed
// to one, and what follows a long substitution inside quotes.
TEST_F(HookBound, PastTheReadingsBoundEveryCommandIsReadAsItRuns) {
  const std::string padding = repeated(": ;", 5000);
  const struct {
    std::string line;
    const char* decision;
  } rows[] = {
      {padding + " d=build; rm -rf $d; d=~; rm -rf $d", "deny"},
      {padding + " cd build; rm -rf *; cd ~; rm -rf *", "deny"},
      {"bash -c '" + padding + " rm -rf ~'", "deny"},
      {"bash <<'EOF'\n" + repeated(":\n", 5000) + "rm -rf ~\nEOF", "deny"},
      {"sh <<EOF\n" + repeated(":\n", 5000) + "rm -rf ~\nEOF", "deny"},
      {"echo \"$(" + padding + ")\"; rm -rf ~", "deny"},
      {"x=\"a $(echo \"$(" + padding + ")\") b\" && rm -rf ~", "deny"},
      // What stays data stays data, and a line read only in part is the
      // owner's.
      {"echo \"$(" + padding + ")\" 'rm -rf ~'", "ask"},
      {"bash -c '" + padding + " ls'", "ask"},
  };
  for (const auto& row : rows) {
    HookRun r = bash(row.line, app);
    EXPECT_EQ(r.decision(), row.decision) << row.line.substr(row.line.size() > 60 ? row.line.size() - 60 : 0) << "\n"
                                          << r.err;
  }
}

}  // namespace
}  // namespace hook_test
