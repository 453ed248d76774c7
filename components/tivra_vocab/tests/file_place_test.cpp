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
    EXPECT_EQ(file_place(c.file, c.workspace, home), c.place) << c.file << " from " << c.workspace;
  // Without a home folder the folder is named in full.
  EXPECT_EQ(file_place("/home/ann/.ssh/authorized_keys", work, ""), "in /home/ann/.ssh");
  EXPECT_EQ(file_place("/home/ann/code/proj/a", work, ""), "in this project");
}

// On this computer a path is followed through its links: a link inside the
// project to the SSH folder is no part of the project.
TEST(FilePlace, FollowsLinksOnThisComputer) {
  tivra_test::TempDir dir("file-place");
  const auto home = dir.path() / "home";
  const auto work = home / "code" / "proj";
  std::filesystem::create_directories(work / "src");
  std::filesystem::create_directories(home / ".ssh");
  std::filesystem::create_symlink(home / ".ssh", work / "keys");
  std::filesystem::create_symlink(work, home / "proj-link");
  const std::optional<std::string> saved_home =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(tivra_vocab::file_place_here((work / "keys" / "authorized_keys").string(), work.string()), "in ~/.ssh");
  EXPECT_EQ(tivra_vocab::file_place_here("keys/authorized_keys", work.string()), "in ~/.ssh");
  EXPECT_EQ(tivra_vocab::file_place_here((work / "src" / "new.rs").string(), work.string()), "in this project");
  EXPECT_EQ(tivra_vocab::file_place_here((home / "proj-link" / "src" / "a.rs").string(), work.string()),
            "in this project");
  EXPECT_EQ(tivra_vocab::file_place_here((home / ".bashrc").string(), (home / "proj-link").string()),
            "in your home folder");
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
