#include "onboarding/first_run.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "claude_install/claude_install.hpp"
#include "claude_login/claude_login.hpp"
#include "claude_proxy/claude_step.hpp"
#include "claude_proxy/which_claude.hpp"
#include "claude_update/claude_update.hpp"
#include "gate_provision/provision.hpp"
#include "memory_install/app_support.hpp"
#include "memory_install/memory_install.hpp"
#include "preflight/checks.hpp"
#include "python_runtime/python_runtime.hpp"
#include "setup_status/setup_status.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"
#include "tmux_runtime/tmux_runtime.hpp"

namespace onboarding {
namespace {

std::atomic<unsigned> started{0};

std::string path_text(const std::filesystem::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

// One run at a time: setup steps share install folders and .claude.json.
// Callers that arrive during a run never wait here: they record the
// follow-up and leave their report sink with it.
struct RunGate {
  std::mutex mutex;
  bool running = false;
  bool follow_up = false;
  std::vector<ReportSink> follow_up_sinks;
};

RunGate& run_gate() {
  static RunGate g;
  return g;
}

// What a run found wrong, for the trace log: a run without a window (or
// after the window is gone) has no other record of why setup stopped.
void log_setup_outcome(const OnboardingReport& report) {
  for (const auto& s : report.steps)
    if (s.outcome.kind == StepOutcome::Kind::Failed)
      tivra_base::logf("[tivra-setup] step {} failed: {}", s.step, tivra_base::clip_log_text(s.outcome.text));
  if (auto blocker = setup_status::build_status(false).blocker)
    tivra_base::logf("[tivra-setup] setup status: blocked ({}): {}", blocker->action, blocker->message);
}

// Once the program quits, every child of a step is refused or ended: the
// run stops at the next step's edge, records nothing and names nothing as
// failed, since what it would name is the quit's doing, not the computer's.
RunResult stopped_by_quit() {
  setup_failure::say_setup_stopped_by_quit();
  return std::unexpected(std::string(QUIT_STOP));
}

RunResult run_once(const ProgressSink& progress, const std::optional<std::filesystem::path>& resource_dir) {
  ++started;
  const setup_failure::SetupWorkInProgress working;
  // Only the window shows the progress; the trace log keeps it for every
  // run (installer and memory lines come from other programs: cut).
  auto forward = [&](const std::string& line) {
    if (progress) progress(line);
  };
  auto send = [&](const std::string& line) {
    tivra_base::log_line("[tivra-setup] " + tivra_base::clip_log_text(line));
    forward(line);
  };
  setup_status::begin_setup();
  auto preflight_items = preflight::run();
  // What the checks saw once the quit refused their probes is no finding.
  if (setup_failure::quitting()) return stopped_by_quit();
  setup_status::record_preflight(std::move(preflight_items));
  OnboardingReport report;

  send("tivra: checking Python and tmux\u2026");
  auto core = run_core_first_run();
  for (auto& s : core.steps) report.steps.push_back(std::move(s));
  if (setup_failure::quitting()) return stopped_by_quit();

  auto found = claude_proxy::which_claude();
  std::optional<std::pair<std::string, std::string>> probe;
  if (found) probe = std::make_pair(path_text(*found), claude_proxy::claude_version_of(*found).value_or(""));
  // A probe the quit refused or ended finds no agent, or one of no known
  // version: neither asks for an install or an update.
  if (setup_failure::quitting()) return stopped_by_quit();
  auto step = claude_proxy::decide_claude_step(std::move(probe));
  switch (step.kind) {
    case claude_proxy::ClaudeStep::Kind::UpdateInPlace:
      send("tivra: existing Claude is below the minimum \u2014 updating it in place\u2026");
      tivra_base::start_detached_thread("tivra-claude-upd", [] { claude_update::run_once(); });
      report.steps.push_back({"claude", StepOutcome::reused("adopted claude at " + step.path +
                                                            "; updating in place to the latest")});
      break;
    case claude_proxy::ClaudeStep::Kind::Adopt:
      report.steps.push_back({"claude", StepOutcome::reused("adopted existing claude at " + step.path)});
      break;
    case claude_proxy::ClaudeStep::Kind::Install: {
      send("tivra: installing the Claude CLI\u2026");
      // The install writes its own lines to the trace log.
      claude_install::InstallLog log = [&](const std::string& line) { forward(line); };
      auto installed = claude_install::install_via_official_script(log);
      report.steps.push_back({"claude", installed ? StepOutcome::installed("installed claude at " + *installed)
                                                  : StepOutcome::failed(installed.error().message(),
                                                                        installed.error().cause)});
      break;
    }
  }
  if (setup_failure::quitting()) return stopped_by_quit();

  send("tivra: checking Claude sign-in\u2026");
  std::string login;
  if (!claude_proxy::which_claude()) {
    login = "sign-in pending \u2014 install Claude, then sign in from Tivra";
  } else if (auto account = claude_login::current_account_blocking(); !account) {
    // A query that failed or hung says nothing of the account.
    login = "sign-in not known \u2014 Claude's sign-in status could not be read";
  } else if (account->logged_in) {
    login = "signed in as " + account->email.value_or("your account") + " (plan: " +
            account->subscription_type.value_or("unknown") + ")";
  } else {
    login = "sign-in pending \u2014 open Tivra and tap Sign in to Claude";
  }
  report.steps.push_back({"claude-login", StepOutcome::reused(login)});
  if (setup_failure::quitting()) return stopped_by_quit();

  if (auto memory = memory_install::detect()) {
    report.steps.push_back({"memory", StepOutcome::reused(*memory)});
  } else {
    send("tivra: installing memory\u2026");
    memory_install::Progress lines = [&](const std::string& line) { send(line); };
    auto installed = memory_install::install(resource_dir, lines);
    report.steps.push_back({"memory", installed ? StepOutcome::installed("memory ready (venv " + installed->venv_dir + ")")
                                                : StepOutcome::failed(installed.error())});
  }
  if (setup_failure::quitting()) return stopped_by_quit();

  std::optional<std::filesystem::path> launcher;
  if (auto support = memory_install::app_support_dir()) launcher = *support / "tivra-memory-mcp.sh";
  send("tivra: wiring the Tivra gate + memory\u2026");
  auto gate = gate_provision::provision(launcher);
  for (const auto& note : gate.messages) send("tivra: gate \u2014 " + note);
  // Without the hook registration the agent would run with no approval
  // gate at all: that is a failed step, never a ready setup.
  if (gate.memory_registered && gate.settings_seeded) {
    report.steps.push_back(
        {"gate-config", StepOutcome::installed("gate config provisioned (" + gate.config_dir +
                                               "); memory registered + hook seeded")});
  } else {
    std::string notes;
    for (const auto& n : gate.messages) notes += (notes.empty() ? "" : "; ") + n;
    report.steps.push_back({"gate-config", StepOutcome::failed("gate config not fully provisioned: " + notes)});
  }
  if (setup_failure::quitting()) return stopped_by_quit();

  report.ready = true;
  for (const auto& s : report.steps) report.ready = report.ready && s.outcome.kind != StepOutcome::Kind::Failed;
  setup_status::record_report(report);
  send(std::string("tivra: first-run setup ") + (report.ready ? "complete" : "finished with issues"));
  log_setup_outcome(report);
  return report;
}

}  // namespace

bool first_run_done() {
  std::error_code ec;
  return std::filesystem::is_regular_file(tivra_base::paths::app_data_dir() / "first-run-complete", ec);
}

Step python_step() {
  return Step{"python",
              [] {
                auto st = python_runtime::status();
                return st.ok ? std::optional<std::string>(st.detail) : std::nullopt;
              },
              []() -> std::expected<std::string, setup_failure::Failure> {
                auto path = python_runtime::ensure();
                if (!path) return std::unexpected(path.error());
                return "provisioned Python at " + path_text(*path);
              }};
}

Step tmux_step() {
  return Step{"tmux",
              [] {
                auto st = tmux_runtime::status();
                return st.ok ? std::optional<std::string>(st.detail) : std::nullopt;
              },
              []() -> std::expected<std::string, setup_failure::Failure> {
                auto path = tmux_runtime::ensure();
                if (!path) return std::unexpected(path.error());
                return "provisioned tmux at " + path_text(*path);
              }};
}

StepResult run_step(const Step& step) {
  if (auto found = step.detect()) return {step.name, StepOutcome::reused(*found)};
  auto installed = step.install();
  if (installed) return {step.name, StepOutcome::installed(*installed)};
  // Whatever a step made of its refused or ended children, a failure once
  // the program quits is the quit's.
  if (setup_failure::quitting()) return {step.name, StepOutcome::failed(setup_failure::Failure::cut_by_quit())};
  return {step.name, StepOutcome::failed(std::move(installed.error()))};
}

OnboardingReport run_core_first_run() {
  OnboardingReport report;
  report.steps.push_back(run_step(python_step()));
  if (report.steps.back().outcome.cause != setup_failure::Cause::Quitting) report.steps.push_back(run_step(tmux_step()));
  report.ready = true;
  for (const auto& s : report.steps) report.ready = report.ready && s.outcome.kind != StepOutcome::Kind::Failed;
  if (report.ready) {
    const auto dir = tivra_base::paths::app_data_dir();
    if (tivra_base::create_dirs(dir)) (void)tivra_base::atomic_write_file(dir / "first-run-complete", "ok\n");
  }
  return report;
}

void run_or_follow(const ProgressSink& progress, const std::optional<std::filesystem::path>& resource_dir,
                   ReportSink done) {
  auto tell = [](std::vector<ReportSink>& sinks, const RunResult& result) {
    for (auto& sink : sinks)
      if (sink) sink(result);
  };
  const RunResult refused = std::unexpected(std::string(UNINSTALLED_REFUSAL));
  const RunResult quit_stop = std::unexpected(std::string(QUIT_STOP));
  std::vector<ReportSink> sinks;
  if (done) sinks.push_back(std::move(done));
  if (supervision::uninstalled()) {
    tell(sinks, refused);
    return;
  }
  // Nothing a run would find while the program quits is worth reporting.
  if (setup_failure::quitting()) {
    tell(sinks, quit_stop);
    return;
  }
  auto& g = run_gate();
  {
    std::lock_guard lock(g.mutex);
    if (g.running) {
      g.follow_up = true;
      for (auto& sink : sinks) g.follow_up_sinks.push_back(std::move(sink));
      return;
    }
    g.running = true;
  }
  while (true) {
    RunResult result;
    try {
      result = run_once(progress, resource_dir);
    } catch (const std::exception& e) {
      // The gate must open again, and every waiting caller hear back.
      result = std::unexpected(std::string("first-run setup failed: ") + e.what());
    }
    tell(sinks, result);
    sinks.clear();
    bool again = false;
    {
      std::lock_guard lock(g.mutex);
      if (g.follow_up) {
        g.follow_up = false;
        sinks.swap(g.follow_up_sinks);
        again = !supervision::uninstalled() && !setup_failure::quitting();
      }
      if (!again) g.running = false;
    }
    if (!again) {
      // Empty unless an uninstall or the quit came during the run.
      tell(sinks, setup_failure::quitting() ? quit_stop : refused);
      return;
    }
  }
}

RunResult run_first_run_setup(const ProgressSink& progress, const std::optional<std::filesystem::path>& resource_dir) {
  // Shared: the running thread may still be inside set_value when this
  // caller wakes up and leaves.
  auto promise = std::make_shared<std::promise<RunResult>>();
  auto future = promise->get_future();
  run_or_follow(progress, resource_dir, [promise](const RunResult& result) { promise->set_value(result); });
  return future.get();
}

namespace testing {
unsigned runs_started() { return started.load(); }
bool follow_up_pending() {
  auto& g = run_gate();
  std::lock_guard lock(g.mutex);
  return g.follow_up;
}
unsigned waiting_callers() {
  auto& g = run_gate();
  std::lock_guard lock(g.mutex);
  return static_cast<unsigned>(g.follow_up_sinks.size());
}
}  // namespace testing

}  // namespace onboarding
