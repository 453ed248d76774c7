// Reads the agent makes every day, end to end through the real hook in
// standard mode: each changes nothing and runs as routine ("allow"), while
// the same program or tool told to do more than read is still asked.
#include <gtest/gtest.h>

#include "hook_harness.hpp"

namespace hook_test {
namespace {

using tivra_base::Json;

class HookDailyReads : public StandardHome {
 protected:
  HookDailyReads() : StandardHome("hook-daily") {}

  struct Row {
    const char* tool;
    Json input;
    const char* decision;
  };
  void expect_each(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      HookRun r = call(row.tool, row.input);
      EXPECT_EQ(r.decision(), row.decision) << row.tool << " " << row.input.dump() << "\n" << r.err;
    }
  }
};

// The outside tools' reads whose names alone do not say so, and the one
// whose arguments say whether it only lists.
TEST_F(HookDailyReads, OutsideToolsThatOnlyLookRun) {
  expect_each({
      {"mcp__figma__get_code_connect_map", Json{{"nodeId", "1:2"}}, "allow"},
      {"mcp__gitlab__list_pipeline_trigger_jobs", Json{{"project_id", "7"}, {"pipeline_id", 9}}, "allow"},
      {"mcp__sequential-thinking__sequentialthinking",
       Json{{"thought", "check the parser"}, {"nextThoughtNeeded", true}, {"thoughtNumber", 1}, {"totalThoughts", 3}},
       "allow"},
      {"mcp__serena__think_about_collected_information", Json::object(), "allow"},
      {"mcp__serena__think_about_task_adherence", Json::object(), "allow"},
      {"mcp__serena__think_about_whether_you_are_done", Json::object(), "allow"},
      {"mcp__serena__check_onboarding_performed", Json::object(), "allow"},
      {"mcp__memory__open_nodes", Json{{"names", Json::array({"parser"})}}, "allow"},
      {"mcp__playwright__browser_console_messages", Json::object(), "allow"},
      {"mcp__playwright__browser_network_requests", Json::object(), "allow"},
      {"mcp__git__git_branch", Json{{"repo_path", app.string()}, {"branch_type", "local"}}, "allow"},
      // Given a branch to make, it is no listing; a trigger named as the
      // verb still runs one.
      {"mcp__git__git_branch", Json{{"repo_path", app.string()}, {"branch_name", "feature"}}, "ask"},
      {"mcp__gitlab__trigger_pipeline", Json{{"project_id", "7"}}, "ask"},
      {"mcp__x__fetch_trigger", Json::object(), "ask"},
  });
}

// Programs in the mode that only lists or reads: an archive listed, git's
// settings asked for, a database's shell given a listing or a SELECT. The
// same program told to extract, run a program, set a value or open an
// editor is still asked.
TEST_F(HookDailyReads, ListingsAndQueriesRun) {
  auto bash = [](const char* line, const char* decision) { return Row{"Bash", Json{{"command", line}}, decision}; };
  expect_each({
      bash("tar -tzf release.tgz", "allow"),
      bash("tar tvf release.tar", "allow"),
      bash("unzip -l release.zip", "allow"),
      bash("unzip -Z1 release.zip | grep -c .py", "allow"),
      bash("git config --get user.email", "allow"),
      bash("git config user.name", "allow"),
      bash("git config --get remote.origin.url | cut -d/ -f4", "allow"),
      bash("sqlite3 app.db '.tables'", "allow"),
      bash("sqlite3 -header app.db 'SELECT id, name FROM users LIMIT 5'", "allow"),
      bash("duckdb -c \"SELECT count(*) FROM 'data.csv'\"", "allow"),
      bash("tar -tzf release.tgz -I 'sh -c id'", "ask"),
      bash("tar -tzf release.tgz -I 'sh -c \"rm -rf ~\"'", "deny"),
      bash("tar -tzf release.tgz --to-command='sh -c id'", "ask"),
      bash("tar -xzf release.tgz", "ask"),
      bash("tar -tf build-host:release.tar", "ask"),
      bash("unzip release.zip", "ask"),
      bash("git config user.name agent", "ask"),
      bash("git config --unset user.name", "ask"),
      bash("git config -e", "ask"),
      // What prints every setting, or one that may hold a credential.
      bash("git config --list", "ask"),
      bash("git config --get http.extraHeader", "ask"),
      bash("git config --get github.token", "ask"),
      bash("sqlite3 app.db '.shell id'", "ask"),
      bash("sqlite3 app.db 'DELETE FROM users'", "ask"),
      bash("sqlite3 app.db", "ask"),
      bash("duckdb -c \"SELECT * FROM read_text('../../.ssh/id_rsa')\"", "ask"),
  });
}

}  // namespace
}  // namespace hook_test
