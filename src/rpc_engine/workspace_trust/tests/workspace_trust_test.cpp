#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rpc_engine::workspace_trust;
using rpc_engine::RpcError;

// A temp HOME holding code/, with the store under HOME/.claude.
class WorkspaceTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("wstrust");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    fs::create_directories(home_ / "code" / "app" / "vendor");
    for (const char* name : {"HOME", "TIVRA_TRUST_STORE_PATH"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("TIVRA_TRUST_STORE_PATH");
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
    temp_dir_.reset();
  }
  fs::path store_file() { return home_ / ".claude" / "tivra_workspace_trust.json"; }
  Json file_json() { return tivra_base::parse_json(tivra_base::read_file(store_file()).value()).value(); }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(WorkspaceTrustTest, NoStoreMeansUnknownAndTheMethodCreatesIt) {
  EXPECT_EQ(trust_for_cwd((home_ / "code/app").string()), WorkspaceTrust::Unknown);
  auto reply = workspace_trust_set(Json{{"path", (home_ / "code" / "app").string() + "/"}});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(tivra_base::dump_compact(*reply),
            R"({"ok":true,"path":")" + (home_ / "code/app").string() + R"(","trust":"trusted"})");
  Json store = file_json();
  EXPECT_EQ(store["version"], 1);
  ASSERT_EQ(store["entries"].size(), 1u);
  const Json& entry = store["entries"][(home_ / "code/app").string()];
  EXPECT_EQ(entry["trust"], "trusted");
  EXPECT_EQ(entry["reason"], "confirmed");
  EXPECT_TRUE(entry["ts"].is_number_integer());
  EXPECT_EQ(tivra_base::read_file(store_file())->find(' '), std::string::npos);  // compact
  struct stat st {};
  ASSERT_EQ(::stat(store_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(trust_for_cwd((home_ / "code/app/vendor").string()), WorkspaceTrust::Trusted);
}

TEST_F(WorkspaceTrustTest, NearestEntryWinsAndTheWalkStopsAtHome) {
  ASSERT_TRUE(tag((home_ / "code").string(), "trusted", "confirmed"));
  ASSERT_TRUE(tag((home_ / "code/app/vendor").string(), " Untrusted ", ""));
  EXPECT_EQ(trust_for_cwd((home_ / "code/app").string()), WorkspaceTrust::Trusted);
  EXPECT_EQ(trust_for_cwd((home_ / "code/app/vendor").string()), WorkspaceTrust::Untrusted);
  // A folder that does not exist yet keys like the folder it will be.
  EXPECT_EQ(trust_for_cwd((home_ / "code/app/not-yet/deeper").string()), WorkspaceTrust::Trusted);
  EXPECT_EQ(trust_for_cwd("~/code/app"), WorkspaceTrust::Trusted);
  // ".." after a missing name climbs out of the trusted folder for real.
  EXPECT_EQ(realpath((home_ / "code/app/missing/../../../notes/x").string()), (home_ / "notes/x").string());
  EXPECT_EQ(trust_for_cwd((home_ / "code/missing/../../notes").string()), WorkspaceTrust::Unknown);

  // A symbolic link to a trusted folder is trusted (keys are resolved paths).
  fs::create_directory_symlink(home_ / "code/app", root_ / "link");
  EXPECT_EQ(trust_for_cwd((root_ / "link").string()), WorkspaceTrust::Trusted);

  // Above HOME is never consulted for folders inside it; HOME itself is.
  ASSERT_TRUE(tag(root_.string(), "trusted", "confirmed"));
  fs::create_directories(home_ / "notes");
  EXPECT_EQ(trust_for_cwd((home_ / "notes").string()), WorkspaceTrust::Unknown);
  ASSERT_TRUE(tag(home_.string(), "trusted", "confirmed"));
  EXPECT_EQ(trust_for_cwd((home_ / "notes").string()), WorkspaceTrust::Trusted);
  // Folders outside HOME walk up to the root.
  fs::create_directories(root_ / "elsewhere");
  EXPECT_EQ(trust_for_cwd((root_ / "elsewhere").string()), WorkspaceTrust::Trusted);
  EXPECT_EQ(trust_for_cwd(""), WorkspaceTrust::Unknown);
}

TEST_F(WorkspaceTrustTest, SeedingTrustsExistingFoldersOnceAndKeepsDistrust) {
  fs::create_directories(home_ / "code" / "other");
  fs::create_directories(home_ / ".claude" / "projects" / "-p1");
  std::ofstream(home_ / "code" / "README") << "not a folder";
  ASSERT_TRUE(tag((home_ / "code/other").string(), "untrusted", "cloned"));

  EXPECT_TRUE(seed_existing());
  Json store = file_json();
  EXPECT_TRUE(store["seeded_ts"].is_number_integer());
  const Json& entries = store["entries"];
  EXPECT_EQ(entries[(home_ / "code/app").string()]["reason"], "predates");
  EXPECT_EQ(entries[(home_ / ".claude/projects/-p1").string()]["trust"], "trusted");
  EXPECT_FALSE(entries.contains((home_ / "code/README").string()));
  EXPECT_EQ(trust_for_cwd((home_ / "code/other").string()), WorkspaceTrust::Untrusted);

  // Seeded already: nothing changes, not even for a new folder.
  fs::create_directories(home_ / "code" / "later");
  std::string before = tivra_base::read_file(store_file()).value();
  EXPECT_TRUE(seed_existing());
  EXPECT_EQ(tivra_base::read_file(store_file()).value(), before);

  // Only the user's confirmation lifts the distrust.
  ASSERT_TRUE(workspace_trust_set(Json{{"path", (home_ / "code/other").string()}}));
  EXPECT_EQ(trust_for_cwd((home_ / "code/other").string()), WorkspaceTrust::Trusted);
}

TEST_F(WorkspaceTrustTest, MethodRefusesBadPaths) {
  EXPECT_EQ(workspace_trust_set(Json{{"path", "   "}}).error(), RpcError::bad_request("missing 'path'"));
  EXPECT_EQ(workspace_trust_set(Json::object()).error(), RpcError::bad_request("missing 'path'"));
  EXPECT_EQ(workspace_trust_set(Json{{"path", 5}}).error(), RpcError::bad_request("missing 'path'"));
  EXPECT_EQ(workspace_trust_set(Json{{"path", "no/such/\"dir"}}).error(),
            RpcError::bad_request("invalid path: \"no/such/\\\"dir\""));
}

TEST_F(WorkspaceTrustTest, BrokenStoreFilesReadAsDefault) {
  fs::create_directories(store_file().parent_path());
  std::ofstream(store_file()) << R"({"version":1,"entries":["x"],"keep":true})";
  EXPECT_EQ(load()["entries"], Json::object());
  ASSERT_TRUE(tag((home_ / "code/app").string(), "trusted", "confirmed"));
  Json store = file_json();
  EXPECT_EQ(store["entries"].size(), 1u);
  EXPECT_EQ(store["keep"], true);

  std::ofstream(store_file()) << "not json";
  EXPECT_EQ(tivra_base::dump_compact(load()), R"({"version":1,"entries":{}})");
  EXPECT_FALSE(tag((home_ / "code/app").string(), "maybe", "x"));

  ::setenv("TIVRA_TRUST_STORE_PATH", (root_ / "custom" / "trust.json").c_str(), 1);
  ASSERT_TRUE(tag((home_ / "code/app").string(), "trusted", "Confirmed"));
  EXPECT_TRUE(fs::exists(root_ / "custom" / "trust.json"));
  ::unsetenv("HOME");
  ::unsetenv("TIVRA_TRUST_STORE_PATH");
  EXPECT_FALSE(store_path());
  EXPECT_FALSE(tag(root_.string(), "trusted", "confirmed"));
}

}  // namespace
