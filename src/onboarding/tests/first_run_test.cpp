#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "claude_install/claude_install.hpp"
#include "fake_http/server.hpp"
#include "gate_provision/provision.hpp"
#include "onboarding/first_run.hpp"
#include "preflight/resume_watcher.hpp"
#include "python_runtime/python_runtime.hpp"
#include "setup_clock/test_support.hpp"
#include "setup_status/setup_status.hpp"
#include "tivra_base/child_groups.hpp"
#include "tivra_base/process.hpp"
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

  // In a forked process, since a stop is for good: a run is started and,
  // once the file `probing` exists (a probe of the run is waiting), the
  // program quits. `check` then judges what the run gave, 0 when right.
  // The forked process's exit status.
  int quit_while_probing(const fs::path& probing, const std::function<int(const RunResult&)>& check) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      RunResult held;
      std::thread runner([&] { held = run_first_run_setup(sink()); });
      while (!fs::exists(probing)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      (void)tivra_base::end_child_groups(std::chrono::milliseconds(2000));
      runner.join();
      ::_exit(check(held));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  SetupSandbox box_;
  fs::path python_, tmux_, claude_, hook_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(FirstRunTest, AFullRunReusesWhatIsPresentAndProvisionsTheGate) {
  EXPECT_FALSE(first_run_done());
  auto report = *run_first_run_setup(sink());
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
  auto report = *run_first_run_setup(sink());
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

TEST_F(FirstRunTest, CallsDuringARunReturnAtOnceAndShareOneFollowUp) {
  // The first run is held in its agent-program probe until the latch file
  // exists: every call below returns while that run is still held, or the
  // test never gets to open the latch.
  const auto latch = box_.root() / "go";
  box_.fake("claude", "case \"$1\" in --version) while [ ! -f '" + latch.string() +
                          "' ]; do sleep 0.05; done; echo 2.1.0 ;; auth) echo '{\"loggedIn\":true}' ;; esac");
  const unsigned before = testing::runs_started();
  RunResult first;
  std::thread runner([&] { first = run_first_run_setup(sink()); });
  while (testing::runs_started() == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::atomic<int> told{0};
  for (int i = 0; i < 4; ++i)
    run_or_follow(sink(), std::nullopt, [&told](const RunResult& r) {
      EXPECT_TRUE(r.has_value());
      ++told;
    });
  run_or_follow(sink(), std::nullopt, nullptr);  // the rerun trigger's form
  EXPECT_TRUE(testing::follow_up_pending());
  EXPECT_EQ(testing::waiting_callers(), 4u);
  EXPECT_EQ(told.load(), 0);
  EXPECT_EQ(testing::runs_started(), before + 1);

  ASSERT_TRUE(tivra_base::atomic_write_file(latch, ""));
  runner.join();
  EXPECT_TRUE(first.has_value());
  // The follow-up ran on the first caller's thread, once for all five.
  EXPECT_EQ(testing::runs_started(), before + 2);
  EXPECT_EQ(told.load(), 4);
  EXPECT_FALSE(testing::follow_up_pending());
}

// The program quits while a run checks Python: the probe is ended and
// every later child refused, yet Python, tmux and bash are there. The run
// stops without a report, records no failed step and no blocker, and no
// run starts after it; a step asked meanwhile says it was stopped by the
// quit, not that its tool is missing. In a forked process, since a stop is
// for good.
TEST_F(FirstRunTest, AQuitStopsTheRunWithoutReportingAFailure) {
  const auto probing = box_.root() / "probing";
  const auto sleep = tivra_base::find_program("sleep", "/usr/bin:/bin");
  ASSERT_TRUE(sleep);
  box_.script(python_, ": > '" + probing.string() + "'; '" + sleep->string() + "' 30; echo 'Python 3.12.1'");
  EXPECT_EQ(quit_while_probing(probing,
                               [&](const RunResult& held) {
                                 if (held || held.error() != QUIT_STOP) return 1;
                                 const auto st = setup_status::build_status(false);
                                 if (st.blocker) return 2;
                                 for (const auto& step : st.steps)
                                   if (step.state == "failed") return 3;
                                 if (first_run_done()) return 4;
                                 const unsigned runs = testing::runs_started();
                                 auto later = run_first_run_setup(sink());
                                 if (later || later.error() != QUIT_STOP || testing::runs_started() != runs) return 5;
                                 auto tmux = tmux_runtime::ensure();
                                 if (tmux || tmux.error().cause != setup_failure::Cause::Quitting) return 6;
                                 auto bash = claude_install::require_on_path("bash");
                                 if (bash || bash.error().kind != claude_install::InstallError::Kind::Quitting ||
                                     bash.error().message() != setup_failure::QUITTING_TEXT)
                                   return 7;
                                 return 0;
                               }),
            0);
}

// The program quits while a run asks the agent's program for its version
// (after the preflight's own look at it): the ended probe finds no agent,
// which is the quit's doing. The run stops there, quietly: it says nothing
// of installing the agent.
TEST_F(FirstRunTest, AQuitDuringTheAgentsVersionCheckInstallsNothing) {
  const auto asked = box_.root() / "asked", probing = box_.root() / "probing";
  const auto sleep = tivra_base::find_program("sleep", "/usr/bin:/bin");
  ASSERT_TRUE(sleep);
  box_.fake("claude", "case \"$1\" in --version) if [ -e '" + asked.string() + "' ]; then : > '" + probing.string() +
                          "'; '" + sleep->string() + "' 30; fi; : > '" + asked.string() +
                          "'; echo '2.1.0 (Claude Code)' ;; esac");
  EXPECT_EQ(quit_while_probing(probing,
                               [&](const RunResult& held) {
                                 if (held || held.error() != QUIT_STOP) return 1;
                                 std::lock_guard lock(mutex_);
                                 for (const auto& line : lines_)
                                   if (line.find("Claude CLI") != std::string::npos ||
                                       line.find("sign-in") != std::string::npos)
                                     return 2;
                                 return 0;
                               }),
            0);
}

// A computer without tmux and no tmux archive pinned for it: one run asks
// for the system's tmux at once, downloads nothing, and its blocker is no
// network problem, so the resume watcher, with the probe saying online,
// never reruns.
TEST_F(FirstRunTest, WithoutTmuxOneRunAsksForTheSystemTmuxAndNothingReruns) {
  fake_http::Server downloads;
  box_.env.set("TIVRA_GATE_TEST_PATHS", "1");
  box_.env.set("TIVRA_DOWNLOAD_BASE_URL", downloads.base_url());
  box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
  tmux_runtime::testing::set_system_folders(std::vector<fs::path>{box_.root() / "empty"});
  std::atomic<int> reruns{0};
  setup_status::install_rerun_trigger([&] {
    ++reruns;
    (void)run_first_run_setup(sink());
  });
  const unsigned before = testing::runs_started();

  auto report = run_first_run_setup(sink());
  ASSERT_TRUE(report.has_value());
  const std::string ask =
      "no tmux found on PATH or in the standard install locations \u2014 install tmux with your system's package "
      "manager (for example: sudo apt install tmux), then tap Fix.";
  ASSERT_EQ(report->steps[1].step, "tmux");
  EXPECT_EQ(report->steps[1].outcome, StepOutcome::failed(ask, setup_failure::Cause::NeedsUser));
  EXPECT_FALSE(report->ready);
  EXPECT_FALSE(first_run_done());
  EXPECT_TRUE(downloads.requests().empty());

  auto st = setup_status::build_status(false);
  ASSERT_TRUE(st.blocker);
  EXPECT_EQ(st.blocker->action, "retry");
  EXPECT_EQ(st.blocker->message, ask);
  EXPECT_EQ(tmux_runtime::status().detail, ask);

  preflight::ResumeState watcher;
  for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(watcher.tick());
  EXPECT_EQ(reruns.load(), 0);
  EXPECT_EQ(testing::runs_started(), before + 1);
}

// No agent program and no network: the install's download failure is the
// network's, so the blocker says the computer is offline and the resume
// watcher reruns setup once it is back.
TEST_F(FirstRunTest, AnOfflineAgentInstallBlocksAsOfflineAndRerunsWhenOnline) {
  fs::remove(claude_);
  // The install's own tools, beside the fakes on this test's PATH.
  for (const char* tool : {"which", "bash", "curl"}) {
    const fs::path usr = fs::path("/usr/bin") / tool;
    fs::create_symlink(fs::exists(usr) ? usr : fs::path("/bin") / tool, box_.bin() / tool);
  }
  const int port = static_cast<int>(fake_http::refused_port());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/install.sh";
  box_.env.set("TIVRA_GATE_TEST_PATHS", "1");
  box_.env.set("TIVRA_INSTALL_SCRIPT_URL", url);
  box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "0");
  std::atomic<int> reruns{0};
  setup_status::install_rerun_trigger([&] { ++reruns; });

  auto report = run_first_run_setup(sink());
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->steps[2].step, "claude");
  EXPECT_EQ(report->steps[2].outcome,
            StepOutcome::failed("offline \u2014 Tivra can't reach the internet (network connection failed) (" + url +
                                    "): connection refused or unreachable (tcp connect error)",
                                setup_failure::Cause::Network));
  EXPECT_TRUE(setup_status::offline_blocker_pending());

  preflight::ResumeState watcher;
  EXPECT_FALSE(watcher.tick());  // still offline
  box_.env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
  EXPECT_TRUE(watcher.tick());
  EXPECT_EQ(reruns.load(), 1);
}

}  // namespace
}  // namespace onboarding
