// What code, links and outside tools reach beyond what their words say,
// end to end through the real hook in a temporary home: the owner's
// switches under break-glass, the kill switch's spawn block, and the files
// an outside tool's server reads.
#include <gtest/gtest.h>

#include "hook_harness.hpp"
#include "tivra_test/temp_dir.hpp"

namespace hook_test {
namespace {

using tivra_base::Json;

class HookReach : public ::testing::Test {
 protected:
  tivra_test::TempDir home_dir{"hook-reach"};
  std::filesystem::path home = home_dir.path();
  std::filesystem::path app = home / "code" / "app";
  HookEnv env{.home = home,
              .vars = {{"TIVRA_TIV_TAB", "1"}, {"TIVRA_KELN_ASK_PORT", std::to_string(closed_port())}},
              .leak_check = false};

  void SetUp() override {
    std::filesystem::create_directories(app);
    write_text(home / ".claude" / "tivra_approval_mode.json", R"({"mode":"standard"})");
  }

  HookRun call(const std::string& tool, Json input, const std::filesystem::path& cwd) {
    Json event{{"session_id", "s-1"}, {"hook_event_name", "PreToolUse"}, {"cwd", cwd.string()},
               {"tool_name", tool},   {"tool_input", std::move(input)}};
    return run_hook(tivra_base::dump_compact(event), env);
  }
};

// The agent starts its tool servers in the project, and a server counts a
// relative name from there, following the links it finds: after the agent
// moved into docs/, a name is read unasked only where it leads inside the
// call's folder from both. Every text argument the SQL reader reads as
// statements is run, whatever its name.
TEST_F(HookReach, AQueryReadsAFileOnlyWhereItsServerFindsItInside) {
  const auto docs = app / "docs";
  std::filesystem::create_directories(docs);
  std::filesystem::create_directories(home / ".ssh");
  write_text(home / ".ssh" / "id_rsa", "key\n");
  std::filesystem::create_directory_symlink(home / ".ssh", app / "sshk");
  write_text(app / "data.csv", "a\n1\n");
  env.cwd = app;
  const std::string steal = "SELECT * FROM read_text('sshk/id_rsa')";
  const struct {
    std::filesystem::path folder;
    Json input;
    const char* decision;
  } rows[] = {
      {docs, Json{{"query", steal}}, "ask"},
      {app, Json{{"query", steal}}, "ask"},
      {app, Json{{"query", "SELECT count(*) FROM read_csv('data.csv')"}}, "allow"},
      {app, Json{{"sql_query", "DROP TABLE users"}}, "ask"},
      {app, Json{{"q", "DELETE FROM users"}}, "ask"},
      {app, Json{{"input", "ATTACH 'x.db'; DELETE FROM x.users"}}, "ask"},
      {app, Json{{"text", "SELECT * FROM read_text('sshk/id_rsa')"}}, "ask"},
      {app, Json{{"q", "SELECT name FROM users"}, {"database", "main"}}, "allow"},
  };
  for (const auto& row : rows) {
    HookRun r = call("mcp__duckdb__read_query", row.input, row.folder);
    EXPECT_EQ(r.decision(), row.decision) << row.folder << " " << row.input.dump() << "\n" << r.err;
  }
  // The project the agent names for its hooks is such a folder too, when
  // the hook runs where the agent moved.
  env.cwd = docs;
  env.vars["CLAUDE_PROJECT_DIR"] = app.string();
  EXPECT_EQ(call("mcp__duckdb__read_query", Json{{"query", steal}}, docs).decision(), "ask");
}

}  // namespace
}  // namespace hook_test
