// Whatever arrives on standard input, the hook exits 0 with at most one
// valid answer line; many hooks at once leave their shared files valid.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "hook_harness.hpp"
#include "tivra_test/temp_dir.hpp"

namespace hook_test {
namespace {

using tivra_base::Json;

void expect_well_behaved(const HookRun& r, const std::string& what) {
  EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
  if (!r.out.empty()) {
    EXPECT_TRUE(r.answer().has_value()) << what << " wrote: " << r.out;
  }
}

class HookInput : public ::testing::Test {
 protected:
  tivra_test::TempDir home_dir{"hook-input"};
  std::filesystem::path home = home_dir.path();
  HookEnv env{home, {{"TIVRA_TIV_TAB", "1"}, {"TIVRA_KELN_ASK_PORT", std::to_string(closed_port())}}};
};

TEST_F(HookInput, BadInputIsAnsweredAskWithTheReason) {
  const struct {
    std::string input;
    std::string reason;
  } cases[] = {
      {"   \n\t", "Empty PreToolUse payload; nothing to classify \u2014 decide in terminal."},
      {"{", "Could not parse the PreToolUse payload; decide in terminal."},
      {std::string(100000, '['), "Could not parse the PreToolUse payload; decide in terminal."},
      {"{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls \xff\"}}",
       "Could not read the PreToolUse payload; decide in terminal."},
  };
  for (const auto& c : cases) {
    HookRun r = run_hook(c.input, env);
    expect_well_behaved(r, c.input.substr(0, 40));
    EXPECT_EQ(r.decision(), "ask");
    EXPECT_EQ(r.reason(), c.reason);
  }
}

TEST_F(HookInput, MisconfiguredPortIsRefusedBeforeReading) {
  HookEnv bad = env;
  bad.vars["TIVRA_KELN_ASK_PORT"] = "8081";
  HookRun r = run_hook(fixture("routine_ls.json"), bad);
  EXPECT_EQ(r.reason(), "Tivra Gate-1 producer misconfigured (port 8081); decide in terminal.");
}

TEST_F(HookInput, StopAndUnmatchedPromptsAreNeverAnswered) {
  for (const char* event : {R"({"hookEventName":"Stop"})", R"({"hook_event_name":"  Stop "})",
                            R"({"hook_event_name":"UserPromptSubmit","prompt":"please run it free"})"}) {
    HookRun r = run_hook(event, env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "") << event;
  }
}

TEST_F(HookInput, FuzzedInputAlwaysEndsCleanly) {
  std::mt19937 rng(20240517);
  std::vector<std::string> inputs;
  const std::string event = fixture("review_make_install.json");
  for (std::size_t cut : {1ul, 7ul, 40ul, event.size() / 2, event.size() - 3}) inputs.push_back(event.substr(0, cut));
  for (int i = 0; i < 12; ++i) {
    std::string junk(1 + rng() % 300, '\0');
    for (auto& c : junk) c = static_cast<char>(rng() % 256);
    inputs.push_back(junk);
  }
  for (int i = 0; i < 6; ++i) {
    std::string mutated = event;
    for (int k = 0; k < 3; ++k) mutated[rng() % mutated.size()] = static_cast<char>(rng() % 256);
    inputs.push_back(mutated);
  }
  std::string nested_objects;
  for (int i = 0; i < 5000; ++i) nested_objects += "{\"a\":";
  inputs.push_back(nested_objects);
  inputs.push_back(R"({"tool_name":"Bash","tool_input":)" + std::string(200, '[') + std::string(200, ']') + "}");
  inputs.push_back(R"({"tool_name":42,"tool_input":"not an object","hook_event_name":7})");
  inputs.push_back(R"([1,2,3])");
  // A command nested far deeper than the gate reads it.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "${";
  inputs.push_back(tivra_base::dump_compact(Json{{"hook_event_name", "PreToolUse"},
                                                 {"cwd", home.string()},
                                                 {"tool_name", "Bash"},
                                                 {"tool_input", Json{{"command", deep}}}}));
  for (const auto& input : inputs) expect_well_behaved(run_hook(input, env), "fuzz input");
}

TEST(HookTmux, AWedgedTmuxLeavesARoutineCallToRun) {
  const tivra_test::TempDir home_dir("hook-wedged");
  auto home = home_dir.path();
  auto bin = home / "bin";
  write_text(bin / "tmux", "#!/bin/sh\nsleep 30\n");
  std::filesystem::permissions(bin / "tmux", std::filesystem::perms::owner_all);
  HookEnv env{home,
              {{"TMUX", "/nonexistent/socket,1,0"},
               {"TMUX_PANE", "%0"},
               {"TIVRA_TIV_TAB", "1"},
               {"TIVRA_KELN_ASK_PORT", std::to_string(closed_port())},
               {"PATH", bin.string() + ":/usr/bin:/bin"}}};
  HookRun r = run_hook(fixture("routine_ls.json"), env);
  // The tmux call expired and the variable marked the tab ours, but which
  // tab is unknown: a routine call needs no card and runs (no card server
  // answers, so no No or waiting card of the same call stands against it),
  // and nothing counts towards switching to standard mode.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.decision(), "allow") << r.err;
  EXPECT_FALSE(std::filesystem::exists(home / ".claude" / "tivra_fail_open_streak.json"));
}

TEST(HookConcurrency, FiftyHooksAtOnceLeaveSharedFilesValid) {
  const tivra_test::TempDir home_dir("hook-fifty");
  auto home = home_dir.path();
  PrivateTmux tmux;
  HookEnv env{home, tmux.env()};
  env.vars["TIVRA_KELN_ASK_PORT"] = std::to_string(closed_port());
  // Fifty sanitized hooks and their tmux queries can take longer than the
  // query's deadline on a busy machine; the variable then still marks the
  // tab (a call whose tab is untold goes to the owner in the terminal), so
  // every hook is gated and logs, which is what this test is about.
  env.vars["TIVRA_TIV_TAB"] = "1";
  const std::string review = fixture("review_make_install.json");
  const std::string routine = fixture("routine_ls.json");
  std::vector<HookRun> runs(50);
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&, i] { runs[i] = run_hook(i % 2 ? review : routine, env); });
  for (auto& t : threads) t.join();
  for (const auto& r : runs) expect_well_behaved(r, "parallel hook");

  const auto claude = home / ".claude";
  EXPECT_TRUE(tivra_base::parse_json(read_text(claude / "tivra-pane-sessions.json")).has_value());
  auto lines = read_jsonl(claude / "tivra_decisions.jsonl");  // throws on a broken line
  EXPECT_EQ(lines.size(), 50u);
  // Routine calls clear the streak, so it may be gone; when present it is whole.
  if (std::filesystem::exists(claude / "tivra_fail_open_streak.json")) {
    auto streak = tivra_base::parse_json(read_text(claude / "tivra_fail_open_streak.json"));
    ASSERT_TRUE(streak.has_value());
    EXPECT_TRUE((*streak)["count"].is_number_integer());
  }
  if (std::filesystem::exists(claude / "tivra_approval_mode.json")) {
    EXPECT_EQ(read_text(claude / "tivra_approval_mode.json"), R"({"mode":"standard"})");
  }
}

}  // namespace
}  // namespace hook_test
