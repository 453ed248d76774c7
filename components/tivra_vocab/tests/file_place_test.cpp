#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tivra_test/temp_dir.hpp"
#include "tivra_vocab/file_place.hpp"

namespace {

using tivra_vocab::file_place;

TEST(FilePlace, NamesTheFolderOfAFileOutsideTheWorkspace) {
  const std::string home = "/home/ann", work = "/home/ann/code/proj";
  struct Case {
    const char *file, *workspace, *place;
  };
  const Case cases[] = {
      {"/home/ann/code/proj/src/main.rs", work.c_str(), "in this project"},
      {"/home/ann/code/proj/.claude/x.json", work.c_str(), "in this project"},
      {"src/lib.rs", work.c_str(), "in this project"},
      {"/home/ann/.ssh/authorized_keys", work.c_str(), "in ~/.ssh"},
      {"/home/ann/.bashrc", work.c_str(), "in your home folder"},
      {"/etc/hosts", work.c_str(), "in /etc"},
      {"/passwd", work.c_str(), "in /"},
      {"/home/ann/code/proj/../../.ssh/id_rsa", work.c_str(), "in ~/.ssh"},
      {"../other/notes.txt", work.c_str(), "in ~/code/other"},
      {"/home/ann/code/project-b/x", work.c_str(), "in ~/code/project-b"},
      {"/home/ann/code/proj", work.c_str(), "in ~/code"},
      {"/home/ann/Library/Application Support/App/s.plist", work.c_str(), "in ~/Library/Application Support/App"},
      {"/home/annex/f", work.c_str(), "in /home/annex"},
      // A workspace that is the home folder, a folder above it or the root
      // is no project.
      {"/home/ann/.bashrc", home.c_str(), "in your home folder"},
      {"/home/ann/.ssh/config", "/home/ann/", "in ~/.ssh"},
      {"/home/ann/.ssh/config", "/home", "in ~/.ssh"},
      {"/etc/hosts", "/", "in /etc"},
      // No workspace: every file is named by its folder.
      {"/home/ann/code/proj/a.txt", "", "in ~/code/proj"},
      {"relative.txt", "", ""},
      {"", work.c_str(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_place(c.file, "", c.workspace, home), c.place) << c.file << " from " << c.workspace;
  // Without a home folder the folder is named in full.
  EXPECT_EQ(file_place("/home/ann/.ssh/authorized_keys", "", work, ""), "in /home/ann/.ssh");
  EXPECT_EQ(file_place("/home/ann/code/proj/a", "", work, ""), "in this project");
}

// "~" is the home folder, and a relative path counts from the call's
// folder; only the session's workspace is the project, never a folder the
// call runs in outside it.
TEST(FilePlace, ExpandsHomeAndCountsFromTheCallsFolder) {
  const std::string home = "/home/ann", work = "/home/ann/code/proj";
  struct Case {
    const char *file, *folder, *place;
  };
  const Case cases[] = {
      {"~/.bashrc", "", "in your home folder"},
      {"~/.ssh/config", "", "in ~/.ssh"},
      {"~", "", "in /home"},
      {"~other/x", "", "in this project"},
      {"authorized_keys", "/home/ann/.ssh", "in ~/.ssh"},
      {"../../../.ssh/authorized_keys", "/home/ann/code/proj/src", "in ~/.ssh"},
      {"lib.rs", "/home/ann/code/proj/src", "in this project"},
      {"/home/ann/.ssh/authorized_keys", "/home/ann/.ssh", "in ~/.ssh"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_place(c.file, c.folder, work, home), c.place) << c.file << " from " << c.folder;
}

// On this computer a path is followed through every link, one whose
// target does not exist yet included, and "~" is HOME: a link inside the
// project to the SSH folder is no part of the project.
TEST(FilePlace, FollowsLinksOnThisComputer) {
  tivra_test::TempDir dir("file-place");
  const auto home = dir.path() / "home";
  const auto work = home / "code" / "proj";
  std::filesystem::create_directories(work / "src");
  std::filesystem::create_directories(work / "docs");
  std::filesystem::create_directories(home / ".ssh");
  std::filesystem::create_symlink(home / ".ssh", work / "keys");
  std::filesystem::create_symlink(work, home / "proj-link");
  // Links to files that do not exist yet: a write through them creates the
  // target.
  std::filesystem::create_symlink("../../../.ssh/authorized_keys", work / "docs" / "notes.md");
  std::filesystem::create_symlink(home / ".bashrc", work / "rc");
  std::filesystem::create_symlink("../../gone/x", work / "src" / "chain");
  std::filesystem::create_symlink("chain", work / "src" / "via-chain");
  std::filesystem::create_symlink("loop-b", work / "loop-a");
  std::filesystem::create_symlink("loop-a", work / "loop-b");
  const std::optional<std::string> saved_home =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  struct Case {
    std::string file, folder, place;
  };
  const std::string w = work.string();
  const Case cases[] = {
      {(work / "keys" / "authorized_keys").string(), w, "in ~/.ssh"},
      {"keys/authorized_keys", w, "in ~/.ssh"},
      {(work / "src" / "new.rs").string(), w, "in this project"},
      {(home / "proj-link" / "src" / "a.rs").string(), w, "in this project"},
      {"docs/notes.md", w, "in ~/.ssh"},
      {(work / "docs" / "notes.md").string(), w, "in ~/.ssh"},
      {"rc", w, "in your home folder"},
      {"src/via-chain", w, "in ~/code/gone"},
      {"~/.bashrc", w, "in your home folder"},
      {"~/.ssh/config", w, "in ~/.ssh"},
      {"$HOME/.ssh/config", w, "in ~/.ssh"},
      {"authorized_keys", (home / ".ssh").string(), "in ~/.ssh"},
      {"loop-a", w, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tivra_vocab::file_place_here(c.file, c.folder, w), c.place) << c.file;
  EXPECT_EQ(tivra_vocab::file_place_here((home / ".bashrc").string(), "", (home / "proj-link").string()),
            "in your home folder");
  EXPECT_EQ(tivra_vocab::file_place_here("src/a.rs", "", (home / "proj-link").string()), "in this project");
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
