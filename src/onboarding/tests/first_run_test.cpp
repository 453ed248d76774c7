#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "gate_provision/provision.hpp"
#include "onboarding/first_run.hpp"
#include "python_runtime/python_runtime.hpp"
#include "setup_clock/test_support.hpp"
#include "setup_status/setup_status.hpp"
#include "tmux_runtime/tmux_runtime.hpp"

namespace onboarding {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;

// Everything present: a system Python and tmux (through the search seams),
// a signed-in agent program, an installed memory server and the hook.
class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.env.set("PATH", box_.bin().string());
    box_.env.set("TIVRA_RIDE1_CONFIG_DIR", (box_.root() / "gated").string());
    fs::path system = box_.root() / "system";
    python_ = box_.script(system / "python3", "echo 'Python 3.12.1'");
    tmux_ = box_.script(system / "tmux", "echo 'tmux 3.4'");
    box_.pin_system_folders(system);
    claude_ = box_.fake("claude", "case \"$1\" in --version) echo '2.1.0 (Claude Code)' ;; auth) echo "
                                  "'{\"loggedIn\":true,\"email\":\"a@b.c\",\"subscriptionType\":\"max\"}' ;; esac");
    hook_ = box_.script(box_.root() / "hook/tivra-ride1-hook", "exit 0");
    gate_provision::testing::set_hook_candidates(std::vector<fs::path>{hook_});
    fs::path support = box_.home() / "Library/Application Support/Tivra";
    for (const char* f : {"memory-venv/bin/python3", "memory-src/memory/server.py", "tivra-memory-mcp.sh"})
      box_.script(support / f, "");
    setup_status::testing::reset();
  }
  void TearDown() override {
    gate_provision::testing::set_hook_candidates(std::nullopt);
    setup_status::testing::reset();
  }
  ProgressSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }

  SetupSandbox box_;
  fs::path python_, tmux_, claude_, hook_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(FirstRunTest, AFullRunReusesWhatIsPresentAndProvisionsTheGate) {
  EXPECT_FALSE(first_run_done());
  auto report = run_first_run_setup(sink());
  const std::string gated = (box_.root() / "gated").string();
  const std::string support = (box_.home() / "Library/Application Support/Tivra").string();
  auto detail = [](const char* outcome, const std::string& text) {
    tivra_base::Json o = tivra_base::Json::object();
    o["outcome"] = outcome;
    o["detail"] = text;
    return o;
  };
  tivra_base::Json want = tivra_base::Json::object();
  want["steps"] = tivra_base::Json::array();
  auto add = [&](const char* step, tivra_base::Json outcome) {
    tivra_base::Json s = tivra_base::Json::object();
    s["step"] = step;
    s["outcome"] = std::move(outcome);
    want["steps"].push_back(s);
  };
  add("python", detail("reused", python_.string() + " (Python 3.12)"));
  add("tmux", detail("reused", tmux_.string() + " (tmux 3.4)"));
  add("claude", detail("reused", "adopted existing claude at " + claude_.string()));
  add("claude-login", detail("reused", "signed in as a@b.c (plan: max)"));
  add("memory", detail("reused", "memory ready (venv " + support + "/memory-venv/bin/python3, launcher " + support +
                                     "/tivra-memory-mcp.sh)"));
  add("gate-config", detail("installed", "gate config provisioned (" + gated + "); memory registered + hook seeded"));
  want["ready"] = true;
  EXPECT_EQ(to_json(report).dump(), want.dump());
  EXPECT_TRUE(first_run_done());
  EXPECT_EQ(*tivra_base::read_file(box_.home() / "Library/Application Support/com.tivra.desktop/first-run-complete"),
            "ok\n");
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(lines_.size(), 7u);
    EXPECT_EQ(lines_[0], "tivra: checking Python and tmux\u2026");
    EXPECT_EQ(lines_[1], "tivra: checking Claude sign-in\u2026");
    EXPECT_EQ(lines_[2], "tivra: wiring the Tivra gate + memory\u2026");
    EXPECT_EQ(lines_[3].rfind("tivra: gate \u2014 seeded ", 0), 0u);
    EXPECT_EQ(lines_[6], "tivra: first-run setup complete");
  }
  auto st = setup_status::build_status(true);
  EXPECT_TRUE(st.ready);
  EXPECT_EQ(st.phase, "ready");
}

TEST_F(FirstRunTest, WithoutTheHookTheGateStepFailsAndSetupIsNotReady) {
  gate_provision::testing::set_hook_candidates(std::vector<fs::path>{box_.root() / "missing"});
  auto report = run_first_run_setup(sink());
  EXPECT_FALSE(report.ready);
  ASSERT_EQ(report.steps.back().step, "gate-config");
  EXPECT_EQ(report.steps.back().outcome.kind, StepOutcome::Kind::Failed);
  EXPECT_EQ(report.steps.back().outcome.text.rfind("gate config not fully provisioned: Tivra gate hook binary not found", 0),
            0u);
  auto st = setup_status::build_status(true);
  EXPECT_FALSE(st.ready);
  ASSERT_TRUE(st.blocker);
  EXPECT_EQ(st.blocker->action, "retry");
  EXPECT_TRUE(first_run_done());  // the core (Python and tmux) was fine
}

TEST_F(FirstRunTest, RunsAreSerialisedAndTriggersDuringARunCoalesce) {
  // The first run is slowed by its version probe so the others arrive
  // while it is going on.
  auto gate = box_.root() / "go";
  box_.fake("claude", "case \"$1\" in --version) while [ ! -f '" + gate.string() +
                          "' ]; do sleep 0.05; done; echo 2.1.0 ;; auth) echo '{\"loggedIn\":true}' ;; esac");
  const unsigned before = testing::runs_started();
  std::vector<std::thread> callers;
  callers.emplace_back([this] { run_first_run_setup(sink()); });
  while (testing::runs_started() == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 5; ++i) callers.emplace_back([this] { run_first_run_setup(sink()); });
  while (testing::waiting_callers() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::runs_started(), before + 1);  // one at a time
  tivra_base::atomic_write_file(gate, "");
  for (auto& t : callers) t.join();
  EXPECT_EQ(testing::runs_started(), before + 2);  // one follow-up for all five
}

}  // namespace
}  // namespace onboarding
