#include "runtime_env/search_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

namespace runtime_env {
namespace {

namespace fs = std::filesystem;

const char* const kExampleLine =
    "export PATH=/Users/a/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:"
    "/usr/bin:/bin:/usr/sbin:/sbin:$PATH";

class SearchPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("searchpath");
    root_ = temp_dir_->path();
    fake_bin_ = root_ / "fakebin";
    fs::create_directories(fake_bin_);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", fake_bin_.c_str(), 1);
    ::setenv("HOME", "/Users/a", 1);
    for (const char* v : {"NVM_DIR", "PYENV_ROOT", "CONDA_PREFIX", "TIVRA_EXTRA_BIN_DIRS"}) ::unsetenv(v);
    testing::reset_caches();
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (const char* v : {"NVM_DIR", "PYENV_ROOT", "CONDA_PREFIX", "TIVRA_EXTRA_BIN_DIRS"}) ::unsetenv(v);
    testing::reset_caches();
    temp_dir_.reset();
  }
  // A shell script standing in for a system tool on the inherited PATH.
  void fake_tool(const std::string& name, const std::string& body) {
    fs::path p = fake_bin_ / name;
    ASSERT_TRUE(tivra_base::atomic_write_file(p, "#!/bin/sh\n" + body + "\n", 0755));
  }
  fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, fake_bin_;
  std::string saved_path_;
};

TEST_F(SearchPathTest, TheExampleLineIsByteForByteAndThePathValueEndsWithTheInheritedPath) {
  EXPECT_EQ(shell_path_export(), kExampleLine);
  EXPECT_EQ(subprocess_path_value(),
            "/Users/a/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:"
            "/usr/sbin:/sbin:" +
                fake_bin_.string());
  ::setenv("PATH", "", 1);  // empty inherited PATH: no trailing ':'
  EXPECT_EQ(subprocess_path_value(),
            "/Users/a/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:"
            "/usr/sbin:/sbin");
  ::unsetenv("HOME");
  ::unsetenv("PATH");
  ::setenv("TIVRA_EXTRA_BIN_DIRS", "", 1);  // present: recomputed, so HOME's absence shows
  EXPECT_EQ(subprocess_path_value(), "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:"
                                     "/usr/sbin:/sbin");
}

TEST_F(SearchPathTest, FoldersWithShellCharactersAreQuotedAndTheShellSeesThemVerbatim) {
  fs::path marker = root_ / "ran";
  std::string spaced = (root_ / "my tools").string();
  std::string subst = (root_ / ("$(touch " + marker.string() + ")")).string();
  std::string quote = (root_ / "it's").string();
  ::setenv("TIVRA_EXTRA_BIN_DIRS", (spaced + ":" + subst + ":" + quote).c_str(), 1);
  std::string line = shell_path_export();
  std::string quoted_quote = "'" + root_.string() + "/it'\\''s'";
  EXPECT_EQ(line.rfind("export PATH='" + spaced + "':'" + subst + "':" + quoted_quote + ":/Users/a/.local/bin:", 0), 0u)
      << line;
  EXPECT_TRUE(line.ends_with(":/sbin:$PATH"));

  // The shell reads the line as one assignment holding the folders as text.
  tivra_base::ProcessSpec proc;
  proc.argv = {"/bin/sh", "-c", line + "\nprintf %s \"$PATH\""};
  proc.env_set = {{"PATH", "/inherited"}};
  auto ran = tivra_base::run_process(proc);
  ASSERT_TRUE(ran && ran->success());
  EXPECT_EQ(ran->out, spaced + ":" + subst + ":" + quote +
                          ":/Users/a/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:"
                          "/usr/bin:/bin:/usr/sbin:/sbin:/inherited");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SearchPathTest, ExtraFoldersComeFirstOnceAndSwitchTheCacheOff) {
  ::setenv("TIVRA_EXTRA_BIN_DIRS", "/opt/x::/opt/y:/usr/bin/:/opt/x/./", 1);
  auto dirs = compute_spawn_bin_dirs();
  ASSERT_GE(dirs.size(), 4u);
  EXPECT_EQ(dirs[0], "/opt/x");
  EXPECT_EQ(dirs[1], "/opt/y");
  EXPECT_EQ(dirs[2], "/usr/bin/");  // kept as first met
  EXPECT_EQ(std::count_if(dirs.begin(), dirs.end(), [](const fs::path& p) { return path_key(p) == "/usr/bin"; }), 1);
  EXPECT_EQ(dirs.back(), "/sbin");

  // Without the variable the first list is kept: a tool folder created
  // later does not appear; with it (even empty) every call recomputes.
  ::unsetenv("TIVRA_EXTRA_BIN_DIRS");
  fs::path nvm = root_ / "nvm";
  ::setenv("NVM_DIR", nvm.c_str(), 1);
  std::string cached = subprocess_path_value();
  fs::create_directories(nvm / "versions/node/v20.1.0/bin");
  EXPECT_EQ(subprocess_path_value(), cached);
  ::setenv("TIVRA_EXTRA_BIN_DIRS", "", 1);
  EXPECT_NE(subprocess_path_value().find((nvm / "versions/node/v20.1.0/bin").string()), std::string::npos);
}

TEST_F(SearchPathTest, NpmRunsOnceAndItsFolderIsNotRepeated) {
  fs::path count = root_ / "npm-runs";
  fake_tool("npm", "echo run >> '" + count.string() + "'\nprintf '  /usr/local\\n'");
  std::string first = shell_path_export();
  EXPECT_EQ(first, kExampleLine);  // /usr/local/bin already listed from the fixed folders
  ::setenv("TIVRA_EXTRA_BIN_DIRS", "", 1);
  compute_spawn_bin_dirs();
  compute_spawn_bin_dirs();
  EXPECT_EQ(*tivra_base::read_file(count), "run\n");
  EXPECT_EQ(npm_global_bin_uncached(), fs::path("/usr/local/bin"));

  testing::reset_caches();
  fake_tool("npm", "echo /home/u/.npm-global");
  auto dirs = compute_spawn_bin_dirs();
  EXPECT_EQ(dirs[5], "/home/u/.npm-global/bin");  // after the four fixed folders
  testing::reset_caches();
  fake_tool("npm", "echo /x; exit 3");  // a failing npm contributes nothing
  EXPECT_FALSE(npm_global_bin_uncached());
}

TEST_F(SearchPathTest, VersionFoldersComeInDescendingTextOrder) {
  fs::path pyenv = root_ / "pyenv";
  for (const char* v : {"3.11.8", "3.12.1", "3.9.18"}) fs::create_directories(pyenv / "versions" / v / "bin");
  fs::create_directories(pyenv / "versions/no-bin");
  fs::create_directories(pyenv / "shims");
  ::setenv("PYENV_ROOT", pyenv.c_str(), 1);
  EXPECT_EQ(pyenv_bin_dirs(), (std::vector<fs::path>{pyenv / "shims", pyenv / "versions/3.9.18/bin",
                                                     pyenv / "versions/3.12.1/bin", pyenv / "versions/3.11.8/bin"}));
  fs::remove_all(pyenv / "versions");
  EXPECT_EQ(pyenv_bin_dirs(), std::vector<fs::path>{pyenv / "shims"});

  // HOME's .nvm is used when NVM_DIR is empty; without HOME nothing.
  fs::path home = root_ / "home";
  fs::create_directories(home / ".nvm/versions/node/v18.0.0/bin");
  fs::create_directories(home / ".nvm/versions/node/v9.0.0/bin");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("NVM_DIR", "", 1);
  EXPECT_EQ(nvm_node_bin_dirs(), (std::vector<fs::path>{home / ".nvm/versions/node/v9.0.0/bin",
                                                        home / ".nvm/versions/node/v18.0.0/bin"}));
  ::unsetenv("HOME");
  EXPECT_TRUE(nvm_node_bin_dirs().empty());

  fs::create_directories(root_ / "conda/bin");
  ::setenv("CONDA_PREFIX", (root_ / "conda").c_str(), 1);
  EXPECT_EQ(conda_bin_dir(), root_ / "conda/bin");
  ::setenv("CONDA_PREFIX", (root_ / "missing").c_str(), 1);
  EXPECT_FALSE(conda_bin_dir());
}

// Only the install folders and PATH's absolute folders hold candidates:
// no file index is asked and no other file of the name is ever listed.
TEST_F(SearchPathTest, CandidatesComeOnlyFromInstallFoldersAndAbsolutePathEntries) {
  fs::path extra = touch(root_ / "extra/tmux");
  fs::path mine = touch(root_ / "mine/tmux");
  fs::path on_path = touch(root_ / "onpath/tmux");
  touch(root_ / "repo/tools/tmux");  // a cloned repository's script
  fs::create_directories(root_ / "dir/tmux");  // a folder, not a file
  const fs::path asked = root_ / "asked";
  for (const char* index : {"mdfind", "locate", "plocate", "which"})
    fake_tool(index, "echo " + std::string(index) + " >> '" + asked.string() + "'; echo '" +
                         (root_ / "repo/tools/tmux").string() + "'");
  ::setenv("TIVRA_EXTRA_BIN_DIRS", (root_ / "extra").c_str(), 1);
  ::setenv("PATH", (fake_bin_.string() + ":tools:" + (root_ / "onpath").string() + "::" + (root_ / "mine").string()).c_str(), 1);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir((root_ / "repo").c_str()), 0);  // "tools" on PATH would name the repository's script

  auto found = candidate_paths("tmux", {root_ / "dir", root_ / "mine", root_ / "extra/.", "tools"});
  EXPECT_EQ(found, (std::vector<fs::path>{extra, mine, on_path}));
  EXPECT_FALSE(fs::exists(asked)) << "no file search was run";
  ASSERT_EQ(::chdir(old), 0);
}

TEST(PathKey, ComponentsDecideSameness) {
  EXPECT_EQ(path_key("/usr/bin"), path_key("/usr//bin/./"));
  EXPECT_EQ(path_key("/usr/bin"), path_key("/usr/bin/"));
  EXPECT_NE(path_key("/usr/bin"), path_key("/usr/lib/../bin"));
  EXPECT_NE(path_key("/Usr/bin"), path_key("/usr/bin"));
  EXPECT_EQ(path_key("./x"), "./x");
  EXPECT_EQ(path_key("x/./y"), "x/y");
  EXPECT_NE(path_key("x"), path_key("/x"));
}

}  // namespace
}  // namespace runtime_env
