// Where a path leads through its links, followed the way the kernel follows
// them, whether or not the target exists yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tivra_classifier/call_paths.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tivra_classifier::call_paths::resolve;

class LinkedPaths : public ::testing::Test {
 protected:
  tivra_test::TempDir dir{"links"};
  fs::path root = dir.path();
  std::string r = root.string();
  void SetUp() override {
    fs::create_directories(root / "ws" / "sub");
    fs::create_directories(root / "cfg");
  }
};

TEST_F(LinkedPaths, DanglingChainedRelativeAndMiddleLinksLeadWhereTheKernelGoes) {
  // A dangling link, its target relative to the link's folder.
  fs::create_symlink("../cfg/marker", root / "ws" / "ov");
  // A chain: each target relative to its own link's folder.
  fs::create_symlink("sub/a", root / "ws" / "chain");
  fs::create_symlink("../b", root / "ws" / "sub" / "a");
  fs::create_symlink(r + "/cfg/settings.json", root / "ws" / "b");
  // A link in the middle of a path, to a folder that does not exist yet.
  fs::create_symlink("../new/deeper", root / "ws" / "mid");
  // ".." after a linked folder climbs from where the link led.
  fs::create_symlink("../../cfg", root / "ws" / "sub" / "up");

  const std::string ws = r + "/ws";
  EXPECT_EQ(resolve("ov", ws).path, r + "/cfg/marker");
  EXPECT_EQ(resolve("chain", ws).path, r + "/cfg/settings.json");
  EXPECT_EQ(resolve("mid/x/y", ws).path, r + "/new/deeper/x/y");
  EXPECT_EQ(resolve("sub/up/../ws/z", ws).path, r + "/ws/z");
  EXPECT_EQ(resolve(ws + "/plain/file", "").path, ws + "/plain/file");
  EXPECT_FALSE(resolve("ov", ws).unknown);
  // Nothing of it exists below "/": no real form.
  EXPECT_FALSE(resolve("/no-such-root-folder/x", "").path);
}

TEST_F(LinkedPaths, ALoopOrAnEndlessChainIsUnknownEverywhereItIsJudged) {
  fs::create_symlink("l2", root / "ws" / "l1");
  fs::create_symlink("l1", root / "ws" / "l2");
  const std::string ws = r + "/ws";
  EXPECT_TRUE(resolve("l1", ws).unknown);
  EXPECT_TRUE(resolve("l1/x", ws).unknown);
  EXPECT_FALSE(tivra_classifier::call_paths::all_forms_within("l1", ws, {ws}));
  // A chain the kernel follows (well under its bound) is followed.
  for (int i = 0; i < 20; ++i) {
    fs::create_symlink("c" + std::to_string(i + 1), root / "ws" / ("c" + std::to_string(i)));
  }
  EXPECT_EQ(resolve("c0", ws).path, ws + "/c20");
  EXPECT_TRUE(tivra_classifier::call_paths::all_forms_within("c0", ws, {ws}));
  // The memory of resolved folders gives the same answers.
  const tivra_classifier::call_paths::ResolvedFolders memo;
  EXPECT_TRUE(resolve("l1", ws).unknown);
  EXPECT_EQ(resolve("c0", ws).path, ws + "/c20");
  EXPECT_EQ(resolve("sub/../c0", ws).path, ws + "/c20");
}

}  // namespace
