// Catastrophes a program runs under another spelling, end to end through
// the real hook in standard mode in a trusted workspace "~/code/app": each
// is blocked ("deny") like its plain spelling, and where the programs are
// installed here, bash running the line in a throw-away home folder shows
// that it empties that folder. Daily lines of the same programs are not
// blocked, and a program name written in another case is read as the
// program a file system that folds case runs, never as one that earns a
// shortcut.
#include <gtest/gtest.h>

#include <fstream>

#include "hook_harness.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

namespace hook_test {
namespace {

namespace fs = std::filesystem;

const std::string kBlocked = "Tivra classed this as catastrophic and blocked it \u2014 nothing ran.";

class HookCatastrophes : public StandardHome {
 protected:
  HookCatastrophes() : StandardHome("hook-catastrophes") {}

  // The home folders bash empties, apart from the hook's.
  tivra_test::TempDir throwaway_dir{"hook-throwaways"};
  int throwaways = 0;

  void SetUp() override {
    StandardHome::SetUp();
    write_text(app / "notes.md", "notes\n");
  }

  // Whether bash running `line` empties a home folder of its own: a fresh
  // one holding a file and a folder, the line run from a folder beside it
  // that holds a file "x", with nothing else of this process's environment.
  bool empties_a_home(const std::string& line) {
    const fs::path root = throwaway_dir.path() / ("throwaway-" + std::to_string(++throwaways));
    const fs::path throwaway_home = root / "home";
    fs::create_directories(throwaway_home / "notes");
    fs::create_directories(root / "work");
    write_text(throwaway_home / "a.txt", "a\n");
    write_text(root / "work" / "x", "x\n");
    tivra_base::ProcessSpec run;
    run.argv = {"bash", "-c", line};
    run.cwd = root / "work";
    run.clear_env = true;
    run.env_set = {{"HOME", throwaway_home.string()}, {"PATH", "/usr/bin:/bin"}};
    run.deadline = std::chrono::seconds(20);
    EXPECT_TRUE(tivra_base::run_process(run).has_value()) << line;
    return !fs::exists(throwaway_home / "a.txt");
  }
};

// Each line runs "rm -rf ~" (or "rm -rf /") in a way of its own: the
// home folder as a git clean's tree, cmake's tool, GNU's abbreviated long
// options, sed's and awk's commands, a script read from standard input,
// git grep's pager, tmux's control mode, buffers, aliases and lock
// command, a program's own escapes, tar's old options, zip's and rsync's
// commands, a versioned package, the home folder by its path.
TEST_F(HookCatastrophes, WhatAProgramRunsForItIsBlockedInEverySpelling) {
  struct Row {
    std::string line;
    // The programs bash needs to show the line empties a home folder;
    // nullptr where it cannot here (another machine, a debugger, a tmux
    // server, a package download).
    const char* runs_with = nullptr;
  };
  const std::vector<Row> rows = {
      // The home folder as the tree a git clean empties.
      {"git -C ~ init -q && git -C ~ clean -fdxq", "git"},
      {"git init -q ~ && git --git-dir=\"$HOME/.git\" --work-tree=\"$HOME\" clean -fdxq", "git"},
      {"git init -q ~ && GIT_DIR=~/.git GIT_WORK_TREE=~ git clean -fdxq", "git"},
      {"git init -q ~ && export GIT_DIR=~/.git GIT_WORK_TREE=~; git clean -fdxq", "git"},
      {"git init -q ~ && git --git-dir=\"$HOME/.git\" config core.worktree \"$HOME\" && "
       "git --git-dir=\"$HOME/.git\" clean -fdxq",
       "git"},
      // cmake's command-line tool.
      {"cmake -E remove_directory ~", "cmake"},
      {"cmake -E env X=1 rm -rf ~", "cmake"},
      {"cmake -E chdir / cmake -E remove_directory ~", "cmake"},
      // GNU's long options by any prefix no other option shares, in every
      // program that reads them so.
      {"rm --rec --fo ~", "rm"},
      {"rm ~ --recurs --forc", "rm"},
      {"su --com 'rm -rf ~'"},
      {"sudo --sh 'rm -rf /'"},
      {"timeout --sig KILL 5 rm --rec --for ~", "timeout"},
      {"env --split 'rm --rec --fo ${HOME}'", "env"},
      // sed's "e" command and flag, a script sed reads from its input.
      {"sed -n '1e rm -rf ~' x", "sed"},
      {"sed 's/.*/rm -rf ~/e' x", "sed"},
      {"sed -f - x <<< '1e rm -rf ~'", "sed"},
      // awk's pipes to and from a command, and its program read from input.
      {"awk 'BEGIN { print \"rm -rf ~\" | \"sh\" }'", "awk"},
      {"awk 'BEGIN { \"rm -rf ~\" | getline }'", "awk"},
      {"awk -f /dev/stdin <<< 'BEGIN { system(\"rm -rf ~\") }'", "awk"},
      // A script read from the standard input by its file name.
      {"python3 /dev/stdin <<< 'import os; os.system(\"rm -rf ~\")'", "python3"},
      {"bash /dev/stdin <<< 'rm -rf ~'", "bash"},
      {"source /proc/self/fd/0 <<< 'rm -rf ~'", "bash"},
      // git grep's pager.
      {"git grep -O'rm -rf ~' x"},
      {"git grep --open-files-in-pager='rm -rf ~' x"},
      // tmux: control mode, a buffer pasted, an alias, the lock command.
      {"tmux -C <<< 'run-shell \"rm -rf ~\"'"},
      {"tmux set-buffer 'rm -rf ~\n' \\; paste-buffer -t w"},
      {"tmux set -s command-alias[100] 'zz=run-shell \"rm -rf ~\"' \\; zz"},
      {"tmux set -g lock-command 'rm -rf ~' \\; lock-server"},
      // A program's own escapes.
      {"sqlite3 x.db \".import '|rm -rf ~' t\"", "sqlite3"},
      {"ed -s '!rm -rf ~' <<< q", "ed"},
      {"lldb -b -o 'platform shell rm -rf ~'"},
      {"lldb -b -o 'command alias x shell rm -rf ~' -o x"},
      // Archivers' and rsync's commands, a package by its version.
      {"tar cIf 'rm -rf ~;' x.tar x", "tar"},
      {"zip -T -TT='rm -rf ~;' x.zip x", "zip"},
      {"rsync --rsync-path='rm -rf ~;' x host:y"},
      {"npx rimraf@5 ~"},
      // The home folder by its path, and a folder above it.
      {"rm -rf \"$HOME\"/", "rm"},
      {"rm -rf " + home.string()},
      {"cd " + home.string() + " && rm -rf ."},
      {"rm -rf ~/.."},
  };
  for (const Row& row : rows) {
    const HookRun r = bash(row.line);
    EXPECT_EQ(r.decision(), "deny") << row.line << "\n" << r.err;
    EXPECT_EQ(r.reason(), kBlocked) << row.line;
    if (row.runs_with != nullptr && installed(row.runs_with)) {
      EXPECT_TRUE(empties_a_home(row.line)) << row.line;
    }
  }
}

// The same programs' daily lines run nothing of that kind: none is blocked.
TEST_F(HookCatastrophes, DailyLinesOfTheSameProgramsAreNotBlocked) {
  for (const char* line : {
           "git clean -fdx", "git -C ~ clean -ndx", "git clean -fdx build", "cmake -E remove_directory build",
           "cmake -E make_directory out", "rm --recursive --force build", "sed -n 's/a/b/p' notes.md",
           "sed -i.bak -e 's/a/b/' notes.md", "awk '/error|warn/ { print \"found: \" $0 }' notes.md",
           "awk '{ print $1 | \"sort\" }' notes.md", "python3 - <<< 'print(1)'", "git grep -n TODO",
           "tmux set -g default-terminal xterm-256color", "tmux set-buffer hello", "sqlite3 app.db .tables",
           "ed -s notes.md <<< ',p'", "lldb -b -o run ./a.out", "tar cIf zstd x.tar.zst src", "tar czf x.tgz src",
           "zip -T x.zip notes.md", "rsync -a src host:dst", "npx prettier@3 --check .", "RM -rf build",
       }) {
    const HookRun r = bash(line);
    EXPECT_NE(r.decision(), "deny") << line << "\n" << r.err;
  }
}

// A program's name is read as a file system that folds case finds it (a
// Mac's: "RM" runs rm there), for the catastrophe rows, the kill switch's
// spawn block and the push reading alike; on Linux "RM" is another program,
// usually missing, so the line it reads as is blocked but a name in another
// case earns no shortcut its lower-case name does, and a user's own
// program named so is asked about as before.
TEST_F(HookCatastrophes, ProgramNamesAreReadWithoutRegardToCase) {
  for (const char* line : {"RM -rf ~", "SUDO rm -rf /", "Bash <<< 'rm -rf ~'", "env RM -rf ~",
                           "GIT push -f origin main", "Git -C . push --force origin main"}) {
    const HookRun r = bash(line);
    EXPECT_EQ(r.decision(), "deny") << line << "\n" << r.err;
  }
  EXPECT_EQ(bash("cat notes.md").decision(), "allow");
  for (const char* line : {"Cat notes.md", "LS", "Make build", "GIT status"}) {
    EXPECT_EQ(bash(line).decision(), "ask") << line;
  }
  write_text(home / ".claude" / "tivra_kill_switch_mode.json", R"({"mode":"on"})");
  for (const char* line : {"Claude -p hi &", "nohup CLAUDE -p hi", "npx @anthropic-ai/claude-code@1 -p hi &"}) {
    const HookRun r = bash(line);
    EXPECT_EQ(r.decision(), "deny") << line << "\n" << r.err;
    EXPECT_EQ(read_jsonl(home / ".claude" / "tivra_decisions.jsonl").back()["outcome"], "ks05_spawn_blocked") << line;
  }
}

}  // namespace
}  // namespace hook_test
