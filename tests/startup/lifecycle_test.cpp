// End to end: what the program leaves behind when it ends, and what a run
// without a window writes about its setup. A stand-in systemd-inhibit on
// PATH keeps its "inhibitors" in a folder of the test's (no logind here).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_process.hpp"
#include "headless_fixture.hpp"
#include "fake_http/server.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/process_state.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"

namespace fs = std::filesystem;

namespace {

using startup_test::read_text;
using tmux_sandbox::wait_until;

// Lists the live holders as systemd-inhibit --list would, and holds one by
// running the command after its options, with its standard input passed on.
constexpr const char* kFakeInhibit = R"(#!/bin/sh
dir="$FAKE_INHIBIT_DIR"
if [ "$1" = "--list" ]; then
  for f in "$dir"/holder-*; do
    [ -f "$f" ] || continue
    pid=${f##*/holder-}
    kill -0 "$pid" 2>/dev/null && echo "Tivra $(id -u) $(id -un) $pid systemd-inhibit idle:sleep Keep-awake block"
  done
  exit 0
fi
while [ "${1#--}" != "$1" ]; do shift; done
exec 3<&0
"$@" <&3 3<&- &
child=$!
echo "$child" > "$dir/holder-$$"
trap 'kill "$child" 2>/dev/null; exit 143' TERM
wait "$child"
)";

// Sets how this process, and so a program it starts, takes `signal`, for
// the object's lifetime. A test run from a background job inherits SIGINT
// ignored, and the program rightly keeps an inherited ignore.
class SignalDisposition {
 public:
  SignalDisposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction wanted {};
    wanted.sa_handler = handler;
    ::sigaction(signal_, &wanted, &before_);
  }
  ~SignalDisposition() { ::sigaction(signal_, &before_, nullptr); }
  SignalDisposition(const SignalDisposition&) = delete;
  SignalDisposition& operator=(const SignalDisposition&) = delete;

 private:
  int signal_;
  struct sigaction before_ {};
};

// The number that `text` starts with; none when it starts with no digit.
std::optional<long> lifecycle_leading_number(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

// The number after `prefix` in the last line of `text` that has it.
std::optional<long> lifecycle_number_after(const std::string& text, const std::string& prefix) {
  const auto at = text.rfind(prefix);
  if (at == std::string::npos) return std::nullopt;
  return lifecycle_leading_number(std::string_view(text).substr(at + prefix.size()));
}

class DesktopLifecycle : public startup_test::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& d : {root_ / "fakebin", inhibitors()}) fs::create_directories(d);
    ASSERT_TRUE(tivra_base::atomic_write_file(root_ / "fakebin/systemd-inhibit", kFakeInhibit, 0755));
  }
  void TearDown() override {
    if (!root_.empty())
      for (long pid : holders()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    HeadlessFixture::TearDown();
  }

  startup_test::EnvChanges env(bool with_agent) const {
    std::string path = (root_ / "fakebin").string();
    if (with_agent) path += std::string(":") + TIVRA_FAKE_CLAUDE_DIR;
    auto e = headless_env(path);
    e.emplace_back("FAKE_INHIBIT_DIR", inhibitors().string());
    if (with_agent) e.emplace_back("TIVRA_EXTRA_BIN_DIRS", TIVRA_FAKE_CLAUDE_DIR);
    return e;
  }
  fs::path inhibitors() const { return root_ / "inhibitors"; }
  // The holders still alive, and their children.
  std::vector<long> holders() const {
    std::vector<long> live;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(inhibitors(), ec)) {
      const long holder = lifecycle_leading_number(f.path().filename().string().substr(7)).value_or(0);
      const long child = lifecycle_leading_number(read_text(f.path())).value_or(0);
      for (long pid : {holder, child})
        if (pid > 0 && !tivra_test::process_ended(static_cast<pid_t>(pid))) live.push_back(pid);
    }
    return live;
  }
};

// Keep-awake on: SIGTERM ends the program as Quit does, holder released; a
// holder an older run left behind is ended at the next start; the next
// start holds exactly one; and even SIGKILL leaves none behind.
TEST_F(DesktopLifecycle, TheKeepAwakeHolderNeverOutlivesTheProgram) {
  const fs::path support = home_ / "Library/Application Support/Tivra";
  fs::create_directories(support);
  ASSERT_TRUE(tivra_base::atomic_write_file(support / "power.json", "{\n  \"keep_awake\": true\n}"));
  // A trace log an earlier run filled past its cap.
  fs::create_directories(trace().parent_path());
  ASSERT_TRUE(tivra_base::atomic_write_file(trace(), std::string(4u << 20, 'x') + "\nearlier run's last line\n"));

  // What an earlier version left running after it crashed: an inhibitor
  // around `sleep`, adopted by init.
  ASSERT_TRUE(tivra_base::spawn_detached({(root_ / "fakebin/systemd-inhibit").string(), "--what=idle:sleep",
                                          "--who=Tivra", "sleep", "600"},
                                         {{"FAKE_INHIBIT_DIR", inhibitors().string()}}));
  ASSERT_TRUE(wait_until([&] { return holders().size() == 2; }));
  const std::vector<long> leftover = holders();

  auto on_line = [&](const std::string& prefix) { return lifecycle_number_after(read_text(trace()), prefix); };
  const std::string on = "[tivra] power: keep-awake ON (caffeinate pid=";
  const std::string ended_leftover = "[tivra] power: ended a keep-awake holder an earlier run left behind (pid=";
  {
    startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), env(true));
    ASSERT_TRUE(desktop.started());
    // Two holders alone can still be the leftover before this run's own
    // has registered: wait for the leftover's end too.
    ASSERT_TRUE(wait_until([&] { return on_line(on) && on_line(ended_leftover) && holders().size() == 2; },
                           std::chrono::seconds(120)))
        << read_text(trace()) << desktop.output();
    const long held = *on_line(on);
    for (long pid : leftover) EXPECT_TRUE(tivra_test::process_ended(static_cast<pid_t>(pid))) << pid;
    EXPECT_EQ(on_line(ended_leftover), leftover[0]);
    // The full log became the previous one; this run writes a new one.
    EXPECT_NE(read_text(trace().string() + ".1").find("earlier run's last line"), std::string::npos);
    EXPECT_LT(fs::file_size(trace()), 1u << 20);

    desktop.signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !desktop.alive(); }, std::chrono::seconds(60))) << read_text(trace());
    EXPECT_EQ(desktop.exit_code(), 0);
    const std::string log = read_text(trace());
    EXPECT_NE(log.find("[tivra] SIGTERM received \u2014 quitting"), std::string::npos) << log;
    EXPECT_NE(log.find("[tivra] power: keep-awake OFF (caffeinate pid=" + std::to_string(held) + " released)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[tivra] supervision: deliberate quit \u2014 not relaunching"), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return holders().empty(); })) << holders().size();
  }

  // Started under nohup, it lives on past SIGHUP; SIGTERM still ends it.
  {
    std::optional<SignalDisposition> as_nohup(std::in_place, SIGHUP, SIG_IGN);
    startup_test::DesktopProcess nohup(*temp_dir_, work_.string(), env(true));
    as_nohup.reset();
    const std::size_t from = read_text(trace()).size();
    ASSERT_TRUE(wait_until([&] { return holders().size() == 2; }, std::chrono::seconds(120))) << read_text(trace());
    nohup.signal(SIGHUP);
    nohup.signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !nohup.alive(); }, std::chrono::seconds(60)));
    const std::string log = read_text(trace()).substr(from);
    EXPECT_NE(log.find("[tivra] SIGTERM received \u2014 quitting"), std::string::npos) << log;
    EXPECT_EQ(log.find("SIGHUP"), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return holders().empty(); }));
  }

  // Ctrl+C and the end of the login session end it the same way; each
  // start holds one holder, never a second beside an old one.
  for (const auto& [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    std::optional<SignalDisposition> as_a_terminal_starts(std::in_place, sig, SIG_DFL);
    startup_test::DesktopProcess next(*temp_dir_, work_.string(), env(true));
    as_a_terminal_starts.reset();
    ASSERT_TRUE(wait_until([&] { return holders().size() == 2; }, std::chrono::seconds(120))) << read_text(trace());
    next.signal(sig);
    ASSERT_TRUE(wait_until([&] { return !next.alive(); }, std::chrono::seconds(60))) << name;
    EXPECT_EQ(next.exit_code(), 0) << name;
    EXPECT_NE(read_text(trace()).find(std::string("[tivra] ") + name + " received \u2014 quitting"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return holders().empty(); })) << name;
  }

  startup_test::DesktopProcess last(*temp_dir_, work_.string(), env(true));
  ASSERT_TRUE(wait_until([&] { return holders().size() == 2; }, std::chrono::seconds(120))) << read_text(trace());
  // A crash ends nothing in order: the holder ends by itself.
  last.kill();
  EXPECT_TRUE(wait_until([&] { return holders().empty(); })) << holders().size();
}

// A first run with no agent program and no network: the trace log tells
// what setup did, why the agent's install failed (offline) and what the
// setup status asks of the user.
TEST_F(DesktopLifecycle, AnOfflineFirstRunSaysWhatFailedInTheTraceLog) {
  auto e = env(false);
  const std::string url = "http://127.0.0.1:" + std::to_string(fake_http::refused_port()) + "/install.sh";
  e.emplace_back("TIVRA_GATE_TEST_PATHS", "1");
  e.emplace_back("TIVRA_INSTALL_SCRIPT_URL", url);
  e.emplace_back("TIVRA_PREFLIGHT_FORCE_ONLINE", "0");
  startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), e);
  ASSERT_TRUE(desktop.started());
  ASSERT_TRUE(wait_until([&] {
    return read_text(trace()).find("[tivra] runtime check ready=") != std::string::npos || !desktop.alive();
  }, std::chrono::seconds(300))) << read_text(trace());
  const std::string log = read_text(trace());
  for (const std::string& line : std::vector<std::string>{
           "[tivra-setup] tivra: checking Python and tmux\u2026\n",
           "[tivra-setup] tivra: installing the Claude CLI\u2026\n",
           "[tivra-install] tivra: fetching " + url + "\n",
           "[tivra-install] err: curl: (7) ",
           "[tivra-setup] step claude failed: offline \u2014 Tivra can't reach the internet (network connection "
           "failed) (" + url + "): connection refused or unreachable (tcp connect error)\n",
           "[tivra-setup] setup status: blocked (offline): ",
           "[tivra] runtime check ready=false (6 steps, first_run=true)\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A Python whose version probe writes a mark and hangs, so the heal-check
// is in progress when the program is told to quit; it ends on SIGTERM.
constexpr const char* kHangingPython = R"(#!/bin/sh
[ "$1" = "--version" ] && : > "$FAKE_MARKS/python"
exec sleep 600
)";

// An agent program whose version probe (the daily update's) writes a mark
// and ignores SIGTERM, so the stop waits out its grace while the heal-check
// goes on with every child refused.
constexpr const char* kStubbornAgent = R"(#!/bin/sh
trap '' TERM
[ "$1" = "--version" ] && : > "$FAKE_MARKS/claude"
exec sleep 600
)";

std::size_t lifecycle_count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Quit while the launch's heal-check runs: the tools it was checking are
// there, only the ending program refuses or ends their runs. The trace log
// names no step as failed and no setup blocker; the check says once that
// it stopped for the quit.
TEST_F(DesktopLifecycle, AQuitDuringTheHealCheckReportsNoFailure) {
  const fs::path marks = root_ / "marks";
  fs::create_directories(marks);
  ASSERT_TRUE(tivra_base::atomic_write_file(root_ / "fakebin/python3", kHangingPython, 0755));
  ASSERT_TRUE(tivra_base::atomic_write_file(root_ / "fakebin/claude", kStubbornAgent, 0755));
  // An earlier first run finished: this start runs the heal-check.
  const fs::path data = home_ / "Library/Application Support/com.tivra.desktop";
  fs::create_directories(data);
  ASSERT_TRUE(tivra_base::atomic_write_file(data / "first-run-complete", "ok\n"));

  auto e = env(false);
  e.emplace_back("TIVRA_EXTRA_BIN_DIRS", (root_ / "fakebin").string());
  e.emplace_back("FAKE_MARKS", marks.string());
  startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), e);
  ASSERT_TRUE(desktop.started());
  ASSERT_TRUE(wait_until([&] { return (fs::exists(marks / "python") && fs::exists(marks / "claude")) || !desktop.alive(); },
                         std::chrono::seconds(120)))
      << read_text(trace()) << desktop.output();
  ASSERT_TRUE(desktop.alive()) << read_text(trace()) << desktop.output();
  EXPECT_NE(read_text(trace()).find("[tivra] launch heal-check"), std::string::npos) << read_text(trace());

  desktop.signal(SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !desktop.alive(); }, std::chrono::seconds(60))) << read_text(trace());
  EXPECT_EQ(desktop.exit_code(), 0);
  const std::string log = read_text(trace());
  EXPECT_NE(log.find("[tivra] SIGTERM received \u2014 quitting"), std::string::npos) << log;
  for (const char* false_report : {"[tivra-setup] step ", "[tivra-setup] setup status: blocked",
                                   "[tivra] runtime check ready=", "first-run setup finished with issues"})
    EXPECT_EQ(log.find(false_report), std::string::npos) << false_report << "\n" << log;
  EXPECT_EQ(lifecycle_count_of(log, "[tivra-setup] setup stopped: Tivra is quitting\n"), 1u) << log;
  // Nor does the agent's daily update record the quit's refusals.
  const std::string updates = read_text(home_ / "Library/Logs/Tivra/claude_update.log");
  EXPECT_EQ(updates.find("fail"), std::string::npos) << updates;
  EXPECT_EQ(updates.find("skip"), std::string::npos) << updates;
}

// An agent program and a Python that answer what setup asks of them; the
// step that FAKE_HANG names writes a mark and waits to be ended: the
// agent's daily update ("update") or the memory server's environment
// ("venv"). Every other run writes its mark and ends at once (the memory
// environment failing).
constexpr const char* kQuitAgent = R"(#!/bin/sh
case "$1" in
  --version) echo 2.1.0 ;;
  update) : > "$FAKE_MARKS/update"; [ "$FAKE_HANG" = update ] && exec sleep 600; echo updated ;;
  auth) echo '{"loggedIn":true}' ;;
esac
)";
constexpr const char* kQuitPython = R"(#!/bin/sh
case "$1" in
  --version) echo 'Python 3.12.1' ;;
  -m) : > "$FAKE_MARKS/venv"; [ "$FAKE_HANG" = venv ] && exec sleep 600; exit 1 ;;
esac
)";

// The number of a process that has ended (and been reaped).
pid_t lifecycle_ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The names of the preflight's probe files in `folder`.
std::vector<std::string> lifecycle_probe_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(folder, ec))
    if (f.path().filename().string().starts_with(".tivra-preflight-")) names.push_back(f.path().filename().string());
  return names;
}

// Quit while setup waits on the relay's answer in the preflight, on the
// memory server's install, or on the agent's daily update after the run
// has ended: each says once that setup stopped for the quit, and names no
// step as failed. The preflight's probe files go with the run, and what an
// ended process left in the probed folders goes with them; a probe file of
// a process still running stays.
TEST_F(DesktopLifecycle, AQuitInAnySetupStepIsSaidOnceAndLeavesNoProbeFile) {
  const fs::path marks = root_ / "marks";
  ASSERT_TRUE(tivra_base::atomic_write_file(root_ / "fakebin/claude", kQuitAgent, 0755));
  ASSERT_TRUE(tivra_base::atomic_write_file(root_ / "fakebin/python3", kQuitPython, 0755));
  fake_http::Server hung_relay;
  hung_relay.script("GET", "/health", {fake_http::Response{200, "ok", "text/plain", {}, std::chrono::seconds(120)}});
  const fs::path support = home_ / "Library/Application Support";
  const std::vector<fs::path> probed = {support / "com.tivra.desktop", home_ / ".claude", support / "Tivra/keychain"};
  const std::string running_probe = ".tivra-preflight-" + std::to_string(::getpid());

  struct QuitRow {
    const char* step;
    // The step is under way (or, for the update, setup has ended beside it).
    std::function<bool(const std::string& log)> reached;
  };
  const std::vector<QuitRow> rows = {
      {"relay", [&](const std::string&) { return !hung_relay.requests().empty(); }},
      {"venv", [&](const std::string&) { return fs::exists(marks / "venv"); }},
      {"update",
       [&](const std::string& log) {
         return fs::exists(marks / "update") && log.find("[tivra] runtime check ready=") != std::string::npos;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    fs::remove_all(marks);
    fs::create_directories(marks);
    for (const auto& folder : probed) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
      ASSERT_TRUE(tivra_base::atomic_write_file(folder / (".tivra-preflight-" + std::to_string(lifecycle_ended_process())), "ok"));
    }
    ASSERT_TRUE(tivra_base::atomic_write_file(probed.back() / running_probe, "ok"));
    auto e = env(false);
    for (auto& [name, value] : e)
      if (name == "TIVRA_RELAY_HEALTH_URL" && std::string_view(row.step) == "relay") value = hung_relay.base_url() + "/health";
    e.emplace_back("TIVRA_EXTRA_BIN_DIRS", (root_ / "fakebin").string());
    e.emplace_back("FAKE_MARKS", marks.string());
    e.emplace_back("FAKE_HANG", row.step);
    const std::size_t from = read_text(trace()).size();
    const std::size_t updates_from = read_text(home_ / "Library/Logs/Tivra/claude_update.log").size();
    startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), e);
    ASSERT_TRUE(desktop.started());
    ASSERT_TRUE(wait_until([&] { return row.reached(read_text(trace()).substr(from)) || !desktop.alive(); },
                           std::chrono::seconds(240)))
        << read_text(trace()).substr(from) << desktop.output();
    ASSERT_TRUE(desktop.alive()) << read_text(trace()).substr(from) << desktop.output();

    desktop.signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !desktop.alive(); }, std::chrono::seconds(60))) << read_text(trace());
    EXPECT_EQ(desktop.exit_code(), 0);
    const std::string log = read_text(trace()).substr(from);
    EXPECT_EQ(lifecycle_count_of(log, "[tivra-setup] setup stopped: Tivra is quitting\n"), 1u) << log;
    if (std::string_view(row.step) != "update") {
      for (const char* false_report : {"[tivra-setup] step ", "[tivra-setup] setup status: blocked",
                                       "[tivra] runtime check ready="})
        EXPECT_EQ(log.find(false_report), std::string::npos) << false_report << "\n" << log;
    }
    const std::string updates = read_text(home_ / "Library/Logs/Tivra/claude_update.log").substr(updates_from);
    EXPECT_EQ(updates.find("fail"), std::string::npos) << updates;
    for (const auto& folder : probed)
      EXPECT_EQ(lifecycle_probe_files(folder),
                folder == probed.back() ? std::vector<std::string>{running_probe} : std::vector<std::string>{})
          << folder;
  }
}

}  // namespace
