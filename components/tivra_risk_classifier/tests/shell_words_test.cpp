#include <gtest/gtest.h>

#include <filesystem>

#include "home_fixture.hpp"
#include "tivra_risk_classifier/shell_words.hpp"

using namespace tivra_risk_classifier;
using Words = std::vector<std::string>;

TEST(ShellWords, ShlexSplit) {
  EXPECT_EQ(shlex_split("a \"b c\" d"), (Words{"a", "b c", "d"}));
  EXPECT_EQ(shlex_split("it's"), std::nullopt);
  EXPECT_EQ(shlex_split("'a'\"b\"c"), (Words{"abc"}));
  EXPECT_EQ(shlex_split("a ''"), (Words{"a", ""}));
  EXPECT_EQ(shlex_split("x && y"), (Words{"x", "&&", "y"}));
  EXPECT_EQ(shlex_split("\"a\\q\""), (Words{"a\\q"}));
  EXPECT_EQ(shlex_split("\"a\\$b\""), (Words{"a$b"}));
  EXPECT_EQ(shlex_split("a\\ b"), (Words{"a b"}));
  EXPECT_EQ(shlex_split("a\\"), std::nullopt);
  EXPECT_EQ(shlex_split("\"a\\"), std::nullopt);
  EXPECT_EQ(shlex_split("  "), Words{});
  EXPECT_EQ(shlex_split("a\xE3\x80\x80" "b"), (Words{"a", "b"}));  // ideographic space
}

TEST(ShellWords, PythonRepr) {
  EXPECT_EQ(python_repr(tivra_base::Json::parse(R"({"a": [1, true, null]})")), "{'a': [1, True, None]}");
  EXPECT_EQ(python_repr(tivra_base::Json::parse(R"({"b": 1.5, "a": "x"})")), "{'b': 1.5, 'a': 'x'}");
  EXPECT_EQ(python_repr_str("it's"), "\"it's\"");
  EXPECT_EQ(python_repr_str("a\tb"), "'a\\tb'");
  EXPECT_EQ(python_repr_str("\xC3\xA9"), "'\xC3\xA9'");
  EXPECT_EQ(python_repr_str(""), "''");
  EXPECT_EQ(python_repr_str("'\""), "'\\'\"'");
  EXPECT_EQ(python_repr_str(std::string("\x01\x7f", 2)), "'\\x01\\x7f'");
  EXPECT_EQ(python_repr_str("\xC2\xA0|\xC2\xAD|\xE2\x80\x8B"), "'\\xa0|\\xad|\\u200b'");
  EXPECT_EQ(python_repr_str("a\\b"), "'a\\\\b'");
}

TEST(ShellWords, ExpandUser) {
  TempHome home;
  EXPECT_EQ(expanduser("~bob/x"), "~bob/x");
  EXPECT_EQ(expanduser("~/"), home.str() + "/");
  EXPECT_EQ(expanduser("~"), home.str());
  EXPECT_EQ(expanduser("~/code"), home.str() + "/code");
  EXPECT_EQ(expanduser("~//etc"), "/etc");
  EXPECT_EQ(expanduser(""), "");
  EXPECT_EQ(expanduser("a/~"), "a/~");
}

TEST(ShellWords, RealPathResolvesTheExistingPrefix) {
  TempHome home;
  namespace fs = std::filesystem;
  fs::create_directory_symlink(home.path() / "code", home.path() / "link");
  EXPECT_EQ(realpath("a/../b"), home.str() + "/b");
  EXPECT_EQ(realpath(home.str() + "/link/app/missing/x"), home.str() + "/code/app/missing/x");
  EXPECT_EQ(realpath("link/../code//app/"), home.str() + "/code/app");
  EXPECT_EQ(realpath("/../.."), "/");
  ::setenv("HOME", "/Users/me", 1);
  EXPECT_EQ(realpath("a/../b"), "/Users/me/b");
}

TEST(ShellWords, ResolveBase) {
  EXPECT_EQ(resolve_base(std::string_view("rel/dir")), "rel/dir");
  EXPECT_EQ(resolve_base(std::string_view("")), std::filesystem::current_path().string());
  EXPECT_EQ(resolve_base(std::nullopt), std::filesystem::current_path().string());
}

TEST(ShellWords, RmTargets) {
  EXPECT_EQ(rm_targets("sudo /bin/rm -rf -- build dist"), (Words{"build", "dist"}));
  EXPECT_EQ(rm_targets("rm"), Words{});
  EXPECT_EQ(rm_targets("echo hi"), Words{});
  EXPECT_EQ(rm_targets("rm 'it''s"), (Words{"'it''s"}));  // unsplittable: white space
}

TEST(ShellWords, SingleFileWrites) {
  EXPECT_TRUE(is_single_file_write("touch notes.txt"));
  EXPECT_FALSE(is_single_file_write("touch a b"));
  EXPECT_FALSE(is_single_file_write("touch -a x"));
  EXPECT_FALSE(is_single_file_write("touch *.txt"));
  EXPECT_TRUE(is_single_file_write("/usr/bin/cp a b"));
  EXPECT_FALSE(is_single_file_write("ln -s a b"));
  EXPECT_EQ(single_file_target("cp a.txt backup/b.txt"), "b.txt");
  EXPECT_EQ(single_file_target("mkdir build/"), "build/");
  EXPECT_EQ(single_file_target("touch 'my notes.txt'"), "my notes.txt");
  EXPECT_EQ(single_file_target("touch a b"), "");
}
