// What the hook loads: a call that no reviewer looks at must not load the
// HTTP client library (and the thirty-odd libraries behind it); the agent
// pays every library the hook loads before each tool use.
#include <gtest/gtest.h>

#include "fake_card_server.hpp"
#include "hook_harness.hpp"
#include "tivra_test/temp_dir.hpp"

namespace hook_test {
namespace {

TEST(HookLoading, ARoutineCallLoadsNoHttpClientLibrary) {
  const tivra_test::TempDir home_dir("hook-loading");
  const auto home = home_dir.path();
  tivra_test::FakeCardServer server;
  write_text(home / ".claude" / "tivra_approval_mode.json", R"({"mode":"assisted"})");
  // A tiv tab outside tmux (the launcher in a plain terminal): the loader's
  // listing slows every program the hook starts, and a tab query that ran
  // past its deadline would leave the tab untold and the call to the owner.
  HookEnv env{home, {{"TIVRA_TIV_TAB", "1"}}};
  env.vars["TIVRA_KELN_ASK_PORT"] = std::to_string(server.port());
  env.vars["LD_DEBUG"] = "libs";  // the dynamic loader lists each library it opens

  HookRun r = run_hook(fixture("routine_ls.json"), env);
  EXPECT_EQ(r.decision(), "allow") << r.err;
  EXPECT_NE(r.err.find("calling init"), std::string::npos) << "the loader's list is missing:\n" << r.err;
  EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace hook_test
