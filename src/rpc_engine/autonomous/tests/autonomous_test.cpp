// Background agent tasks: the store's limit and per-phone view, and runs
// of a scripted stand-in agent to done, failed, a capped flood of output
// and a deadline that kills the whole process group.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <optional>
#include <system_error>

#include "rpc_engine/autonomous/autonomous.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rpc_engine::autonomous;
using rpc_engine::Json;

class Autonomous : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("auto");
    dir_ = temp_dir_->path();
  }
  void TearDown() override { temp_dir_.reset(); }

  RunnerConfig agent(const std::string& body, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const fs::path script = dir_ / "claude";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    RunnerConfig c;
    c.find_agent = [script] { return std::optional<fs::path>(script); };
    c.work_dir = [d = dir_] { return std::optional<fs::path>(d); };
    c.deadline = deadline;
    return c;
  }

  AutonomousTask run(const RunnerConfig& config, const std::string& prompt = "do the thing") {
    const std::string id = store_.mint_id();
    EXPECT_TRUE(store_.try_insert_active({id, "pair-a", "label", std::nullopt, 0, TaskStatus::Queued}));
    run_one(store_, config, id, prompt);
    return *store_.find("pair-a", id);
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
  TaskStore store_;
};

TEST_F(Autonomous, RunsEndWithTheirSummaries) {
  auto done = run(agent("echo \"$PWD\"; echo 'last line  '; echo; echo '  '"));
  EXPECT_EQ(done.status, TaskStatus::Done);
  EXPECT_EQ(done.summary, "last line");
  EXPECT_EQ(run(agent("exit 0")).summary, "Completed with no output.");

  ::setenv("ANTHROPIC_API_KEY", "sk-ant-FAKE-STRIPPED-9d1", 1);
  (void)run(agent("printf '%s|' \"$@\" > args.txt; cat > prompt.txt; env > env.txt"), "  the prompt ");
  ::unsetenv("ANTHROPIC_API_KEY");
  std::ifstream in(dir_ / "args.txt");  // written in the working folder
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "--print|--output-format|text|");
  std::ifstream prompt_in(dir_ / "prompt.txt");  // the task's text on standard input, not in the arguments
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(prompt_in), {}), "  the prompt ");
  std::ifstream env_in(dir_ / "env.txt");
  std::string env((std::istreambuf_iterator<char>(env_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(env.find("ANTHROPIC_API_KEY"), std::string::npos);

  testing::internal::CaptureStderr();
  auto quiet = run(agent("exit 1"));
  auto noisy = run(agent("echo '  it broke  ' >&2; exit 2"));
  auto missing_config = agent("exit 0");
  missing_config.find_agent = [] { return std::optional<fs::path>(); };
  auto missing = run(missing_config);
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet.status, TaskStatus::Failed);
  EXPECT_EQ(quiet.summary, "Task failed (claude exited non-zero).");
  EXPECT_EQ(noisy.summary, "Task failed: it broke");
  EXPECT_EQ(missing.summary, "Task failed; see desktop logs.");
  EXPECT_NE(log.find("[tivra-autonomous] task " + quiet.id + " failed (non-zero exit)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[tivra-autonomous] task " + missing.id +
                     " failed: failed to spawn claude: could not find `claude` on PATH - install Claude Code first\n"),
            std::string::npos)
      << log;
}

TEST_F(Autonomous, FloodedOutputIsCappedAndSummarisedByItsEnd) {
  // 8 MiB on each stream: kept to the cap, still drained to the end.
  auto done = run(agent("head -c 8388608 /dev/zero | tr '\\0' 'x'; head -c 8388608 /dev/zero >&2; echo; echo 'the end'"));
  EXPECT_EQ(done.status, TaskStatus::Done);
  EXPECT_EQ(done.summary, "the end");
}

TEST_F(Autonomous, AHangingRunIsKilledWithItsGroupAtTheDeadline) {
  const fs::path pid_file = dir_ / "child.pid";
  testing::internal::CaptureStderr();
  auto task = run(agent("sleep 300 & echo $! > " + pid_file.string() + "; wait", std::chrono::seconds(1)));
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(task.status, TaskStatus::Failed);
  EXPECT_EQ(task.summary, "Task failed; see desktop logs.");
  EXPECT_NE(log.find("failed: subprocess i/o: claude job timed out after 1s\n"), std::string::npos) << log;
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  // Gone, or a zombie waiting for init to reap it: either way not running.
  // The kill is delivered at once but takes effect when the child is next
  // scheduled, which on a loaded machine can be a moment later.
  std::string state;
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid_field, name;
    if (!(stat >> pid_field >> name >> state) || state == "Z") {
      state = "Z";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(state, "Z") << "the agent's own children die with it";
}

TEST_F(Autonomous, StoreLimitsActiveTasksAndShowsEachPhoneItsOwn) {
  auto h = hooks(store_, agent("exit 0"));
  h.spawn_runner = [](const std::string&, const std::string&) {};  // stay queued
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rpc_engine::arms::autonomous_start(h, i == 0 ? "pair-b" : "pair-a", {{"prompt", "p"}}));
  auto refused = rpc_engine::arms::autonomous_start(h, "pair-c", {{"prompt", "p"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "too many tasks already running (max 3); wait for one to finish");

  auto mine = h.list("pair-a", nullptr);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);
  const std::string other_id = (*h.list("pair-b", nullptr))[0]["id"];
  EXPECT_EQ(h.status("pair-a", {{"id", " " + other_id + " "}}).error().text, "no such task: " + other_id);
  EXPECT_EQ(h.status("pair-a", {{"id", "  "}}).error().text, "id required");
  auto own = h.status("pair-b", {{"id", other_id}});
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["status"], "queued");
  EXPECT_FALSE(own->contains("summary"));

  store_.transition(other_id, TaskStatus::Done, std::string("ok"));
  auto wire = *h.status("pair-b", {{"id", other_id}});
  std::string keys;
  for (auto& [k, v] : wire.items()) keys += k + ",";
  EXPECT_EQ(keys, "id,label,status,summary,updated_at,");
  EXPECT_TRUE(rpc_engine::arms::autonomous_start(h, "pair-c", {{"prompt", "p"}}));
}

// A task whose runner thread cannot start ends as failed at once and gives
// its slot back: three such starts leave room for three more.
TEST_F(Autonomous, ATaskWhoseThreadCannotStartFailsAndFreesItsSlot) {
  auto config = agent("exit 0");
  config.start_thread = [](std::string, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto h = hooks(store_, config);
  for (int i = 0; i < 3; ++i) {
    auto started = rpc_engine::arms::autonomous_start(h, "pair-a", {{"prompt", "p"}});
    ASSERT_TRUE(started);
    auto task = h.status("pair-a", {{"id", (*started)["id"]}});
    ASSERT_TRUE(task);
    EXPECT_EQ((*task)["status"], "failed");
    EXPECT_EQ((*task)["summary"], "Task failed; see desktop logs.");
  }
  h.spawn_runner = [](const std::string&, const std::string&) {};  // stay queued
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rpc_engine::arms::autonomous_start(h, "pair-a", {{"prompt", "p"}})) << i;
}

TEST(AutonomousText, LabelsAndSummaries) {
  EXPECT_EQ(default_label("  first line \r\nsecond"), "first line");
  EXPECT_EQ(default_label(std::string(90, 'a')), std::string(80, 'a') + "\u2026");
  EXPECT_EQ(summarise_output("a\n\nb  \n \n"), "b");
  EXPECT_EQ(summarise_output(std::string(700, 'z')), std::string(600, 'z') + "\u2026");
}

}  // namespace
