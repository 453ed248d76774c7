// The session, the reconciler, the snapshot and the restore against a real
// tmux server on a private socket, with the fake agent as `claude`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "crypto/keypair.hpp"
#include "rpc_engine/live_activity/registry.hpp"
#include "rpc_engine/live_activity/watcher.hpp"
#include "rpc_engine/persist/reboot_resilience.hpp"
#include "rpc_engine/persist/restore.hpp"
#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/persist/unmade_tabs.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/terminal/late_tabs.hpp"
#include "rpc_engine/terminal/legacy_socket.hpp"
#include "rpc_engine/terminal/reconciler.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_methods.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/json.hpp"
#include "uninstall/uninstall.hpp"
#include "tivra_base/child_groups.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_llm_spawn/work_dir.hpp"
#include "tivra_test/temp_dir.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace terminal = rpc_engine::terminal;
namespace persist = rpc_engine::persist;
using terminal::ReconcileOutcome;
using tmux_sandbox::wait_until;

namespace {

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

ReconcileOutcome tick() { return run(terminal::reconcile_once()); }

// Each window as "index|tab mark|whether its pane is the agent's (1 or 0)".
constexpr const char* kTabRowFormat = "#{window_index}|#{@tivra_tiv_tab}|#{==:#{@tivra_agent_pane},#{pane_id}}";

// The session's windows as the phone's listing gives them, by index; empty
// when the listing fails.
std::map<std::int64_t, tivra_base::Json> windows_by_index() {
  std::map<std::int64_t, tivra_base::Json> out;
  auto reply = run(terminal::dispatch("tmux.windows", tivra_base::Json::object()));
  if (reply)
    for (const auto& w : (*reply)["windows"]) out[w["index"].get<std::int64_t>()] = w;
  return out;
}

std::string env_of(const tivra_base::Json& run, const char* name) {
  const auto& env = run["env"];
  return env.contains(name) ? env[name].get<std::string>() : std::string("<unset>");
}

bool has_zombie_children() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string content;
    if (!std::getline(stat, content)) continue;
    auto close = content.rfind(')');
    if (close == std::string::npos || close + 4 >= content.size()) continue;
    std::istringstream rest(content.substr(close + 2));
    char state;
    long ppid;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') return true;
  }
  return false;
}

class TmuxSession : public ::testing::Test {
 protected:
  void SetUp() override {
    terminal::set_tiv_clock([this] { return now_; });
    terminal::reset_tiv_guards_for_tests();
  }
  void TearDown() override { terminal::set_tiv_clock(nullptr); }

  void advance(std::chrono::seconds s) { now_ += s; }
  // Ends the server and waits until it is gone: a client that comes while
  // it is still going away finds neither it nor a new one.
  void end_server() {
    const auto pid = tmux_sandbox::whole_number(box_.tmux_out({"display-message", "-p", "#{pid}"}));
    box_.kill_server();
    if (pid) {
      ASSERT_TRUE(wait_until([&] { return ::kill(*pid, 0) != 0; }));
    }
  }
  // Tags a window the test made as the program tags its tabs: a window
  // without such a mark is the user's.
  void tag_as_tab(const std::string& target) const {
    ASSERT_TRUE(box_.tmux({"set-option", "-w", "-t", target, "@tivra_tiv_tab", "1"}).success()) << target;
  }
  std::string pane_command(const std::string& target) {
    return box_.tmux_out({"display-message", "-p", "-t", target, "#{pane_current_command}"});
  }
  // A folder and a conversation of the gated agent's in it, as a saved tab has.
  void make_conversation(const fs::path& folder, const std::string& id) const {
    fs::create_directories(folder);
    const auto project = box_.config_dir() / "projects" / persist::project_folder_name(folder.string());
    fs::create_directories(project);
    std::ofstream(project / (id + ".jsonl"))
        << R"({"type":"user","cwd":")" << folder.string() << R"(","message":{"content":"work"}})" << "\n";
  }
  // The agent's runs from `from` on, by the index of the window each runs in.
  std::map<std::string, tivra_base::Json> runs_by_window(std::size_t from) const {
    std::map<std::string, tivra_base::Json> out;
    const auto all = box_.agent_runs();
    for (std::size_t i = from; i < all.size(); ++i)
      out[box_.tmux_out({"display-message", "-p", "-t", env_of(all[i], "TMUX_PANE"), "#{window_index}"})] = all[i];
    return out;
  }

  // Saved tabs at `indices`, each in a folder of its own with a
  // conversation of its own.
  template <typename Indices>
  persist::PersistedTabs saved_tabs_at(const Indices& indices) const {
    persist::PersistedTabs tabs{"mobile", {}};
    for (int index : indices) {
      const auto folder = box_.root() / ("tab" + std::to_string(index));
      const std::string id = std::string(8, static_cast<char>('a' + index)) + "-0000-4000-8000-000000000000";
      make_conversation(folder, id);
      tabs.windows.push_back({index, "tab " + std::to_string(index), false, id, folder.string(), "t"});
    }
    return tabs;
  }
  // Once an agent shows in each tab's pane, the next snapshot writes back
  // every saved tab as it was saved.
  void expect_snapshot_keeps_every_tab(const persist::PersistedTabs& tabs, const fs::path& file) {
    std::string every_agent;
    for (std::size_t i = 0; i < tabs.windows.size(); ++i) every_agent += (i ? "\n" : "") + std::string("claude");
    ASSERT_TRUE(wait_until([&] {
      return box_.tmux_out({"list-panes", "-s", "-t", "=mobile", "-F", "#{pane_current_command}"}) == every_agent;
    }));
    ASSERT_TRUE(run(persist::snapshot()));
    auto saved = persist::read_tabs(file);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->windows.size(), tabs.windows.size());
    for (std::size_t i = 0; i < tabs.windows.size(); ++i) {
      auto want = tabs.windows[i];
      want.saved_ts = saved->windows[i].saved_ts;
      EXPECT_EQ(saved->windows[i], want) << i;
    }
  }

  tmux_sandbox::Sandbox box_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

}  // namespace

TEST_F(TmuxSession, EnsureSessionSeedsAGatedAgentTab) {
  // What the program may be given that no tab may inherit.
  fake_claude::ScopedEnv secret("TIVRA_GH_APP_CLIENT_SECRET", "gh-app-secret");
  fake_claude::ScopedEnv token("TIVRA_PUSH_APPROVAL_TOKEN", "push-token");
  fake_claude::ScopedEnv test_only("TIVRA_GATE_TEST_PATHS", "1");
  ASSERT_TRUE(run(terminal::ensure_session()));
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{window_index} #{@tivra_tiv_tab}"}), "0 1");
  EXPECT_EQ(box_.tmux_out({"show-options", "-gv", "automatic-rename"}), "off");
  EXPECT_EQ(box_.tmux_out({"show-options", "-gv", "allow-rename"}), "off");
  ASSERT_TRUE(wait_until([&] { return !box_.agent_runs().empty(); })) << "the agent never started";
  const auto first = box_.agent_runs().front();
  EXPECT_EQ(env_of(first, "TIVRA_TIV_TAB"), "1");
  EXPECT_EQ(env_of(first, "CLAUDE_CONFIG_DIR"), box_.config_dir().string());
  EXPECT_EQ(first["argv"].size(), 1u);
  EXPECT_EQ(first["settings_at_start"], true);
  for (const char* name : {"TIVRA_GH_APP_CLIENT_SECRET", "TIVRA_PUSH_APPROVAL_TOKEN", "TIVRA_GATE_TEST_PATHS"})
    EXPECT_EQ(env_of(first, name), "<unset>") << name;
  EXPECT_EQ(env_of(first, "FAKE_CLAUDE_LOG"), box_.claude_log().string()) << "the rest is inherited";
  ASSERT_TRUE(wait_until([&] { return pane_command("mobile:0") == "claude"; }));

  // The session exists: nothing more is created or seeded.
  EXPECT_EQ(run(terminal::ensure_session_inner()), false);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{window_index}"}), "0");
  EXPECT_EQ(tick(), ReconcileOutcome::NoAction);  // in grace
  advance(std::chrono::seconds(46));
  EXPECT_EQ(tick(), ReconcileOutcome::NoAction);  // live
}

TEST_F(TmuxSession, NoAgentTabStartsBeforeItsGate) {
  fs::remove(box_.gate_settings());
  EXPECT_EQ(tick(), ReconcileOutcome::LaunchRefused);
  auto made = run(terminal::ensure_session());
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().text.starts_with("tmux session not created: the Tivra gate is not registered yet"))
      << made.error().text;
  EXPECT_FALSE(box_.tmux({"has-session"}).success()) << "no server was started";
  // A registration naming a program that is not there is no gate either.
  std::ofstream(box_.gate_settings()) << R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":)"
                                      << R"("TIVRA_KELN_ASK_PORT=${TIVRA_KELN_ASK_PORT:-8097} '/no/such/hook'"}]}]}})";
  EXPECT_EQ(tick(), ReconcileOutcome::LaunchRefused);

  // A session that is there already (the server outlived the program) gets
  // no agent either: not through the reconciler, not from the phone.
  ASSERT_TRUE(box_.tmux({"new-session", "-d", "-s", "mobile"}).success());
  ASSERT_TRUE(box_.tmux({"set-option", "-w", "-t", "=mobile:0", "@tivra_tiv_tab", "1"}).success());
  EXPECT_EQ(tick(), ReconcileOutcome::LaunchRefused);
  auto opened = run(terminal::dispatch("tmux.newWindow", tivra_base::Json{{"source", "plus-button"}}));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ((*opened)["ok"], false);
  EXPECT_TRUE((*opened)["error"].get<std::string>().starts_with("the Tivra gate is not registered yet")) << *opened;
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}"}), "0");
  EXPECT_TRUE(box_.agent_runs().empty());

  // Once the gate is there, the tab started before it gets its agent.
  box_.register_gate();
  EXPECT_EQ(tick(), ReconcileOutcome::Relaunched);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }));
  EXPECT_EQ(box_.agent_runs()[0]["settings_at_start"], true);
}

TEST_F(TmuxSession, TicksRecreateAKilledServerAndBoundRelaunches) {
  ::setenv("FAKE_CLAUDE_INTERACTIVE_EXIT", "1", 1);  // an agent that dies on start
  EXPECT_EQ(tick(), ReconcileOutcome::SessionCreated);
  // Let the first agent record its start: killing the server sooner would
  // take it down before it ever ran.
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }));
  box_.kill_server();
  EXPECT_EQ(tick(), ReconcileOutcome::SessionCreated);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2 && pane_command("mobile:0") == "sh"; }));

  testing::internal::CaptureStderr();
  EXPECT_EQ(tick(), ReconcileOutcome::NoAction) << "the fresh seed is in grace";
  advance(std::chrono::seconds(45));
  for (unsigned attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(tick(), ReconcileOutcome::Relaunched) << attempt;
    ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2 + attempt && pane_command("mobile:0") == "sh"; }));
    advance(std::chrono::seconds(30));
    EXPECT_EQ(tick(), ReconcileOutcome::NoAction) << "relaunches are spaced by the grace";
    advance(std::chrono::seconds(15));
  }
  EXPECT_EQ(tick(), ReconcileOutcome::Capped);
  EXPECT_EQ(tick(), ReconcileOutcome::Capped);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(box_.agent_runs().size(), 5u);
  const std::string give_up = "[tivra-reconciler] giving up reseeding @";
  ASSERT_NE(lines.find(give_up), std::string::npos) << lines;
  EXPECT_EQ(lines.find(give_up), lines.rfind(give_up)) << "written once";
  EXPECT_NE(lines.find("has no live Claude — re-launching (attempt 3)"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("(attempt 4)"), std::string::npos) << lines;
}

TEST_F(TmuxSession, ARelaunchNeverRunsWhatWasLeftOnTheLine) {
  fake_claude::ScopedEnv dies("FAKE_CLAUDE_INTERACTIVE_EXIT", "1");  // every agent falls back to the shell
  EXPECT_EQ(tick(), ReconcileOutcome::SessionCreated);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1 && pane_command("mobile:0") == "sh"; }));
  const auto marker = [&](int n) { return box_.root() / ("marker-" + std::to_string(n)); };
  // What a user may leave in the bare shell of a tab: a command typed but
  // not submitted, and a submitted line still waiting for its closing quote.
  struct Case {
    const char* what;
    std::string literal;
    bool enter;
  } cases[] = {
      {"an unsubmitted command", "touch '" + marker(1).string() + "'", false},
      {"an open quote", "touch \"" + marker(2).string(), true},
  };
  std::size_t runs = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "-l", c.literal}).success());
    if (c.enter) box_.tmux({"send-keys", "-t", "mobile:0", "Enter"});
    advance(std::chrono::seconds(46));
    EXPECT_EQ(tick(), ReconcileOutcome::Relaunched) << c.what;
    ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == runs + 1; })) << c.what;
    ++runs;
    const auto run = box_.agent_runs().back();
    EXPECT_EQ(env_of(run, "TIVRA_TIV_TAB"), "1") << c.what;
    EXPECT_EQ(run["argv"].size(), 1u) << c.what;
    // The launch line ran; nothing that was on the line, alone or glued to
    // it, did.
    for (const auto& e : fs::directory_iterator(box_.root()))
      EXPECT_FALSE(e.path().filename().string().starts_with("marker")) << c.what << ": " << e.path();
    EXPECT_FALSE(fs::exists(box_.home() / "code")) << c.what;
    ASSERT_TRUE(wait_until([&] { return pane_command("mobile:0") == "sh"; }));
  }
}

namespace {

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

// A tab's shell holding jobs (one in the background, one stopped with
// Ctrl-Z) is never ended to relaunch the agent: the agent starts in a new
// tab beside it, and a bare tab that holds nothing is cleared in place.
TEST_F(TmuxSession, ARelaunchLeavesTheShellsJobsAlone) {
  fake_claude::ScopedEnv dies("FAKE_CLAUDE_INTERACTIVE_EXIT", "1");  // every agent falls back to the shell
  EXPECT_EQ(tick(), ReconcileOutcome::SessionCreated);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1 && pane_command("mobile:0") == "sh"; }));
  const auto shell_pid = tmux_sandbox::whole_number(box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_pid}"}));
  ASSERT_TRUE(shell_pid.has_value());
  const pid_t shell = *shell_pid;
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "sleep 777 &", "Enter"}).success());
  std::optional<pid_t> background, stopped;
  ASSERT_TRUE(wait_until([&] { return (background = tmux_sandbox::child_process(shell, {"sleep", "777"})).has_value(); }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "sleep 776", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return (stopped = tmux_sandbox::child_process(shell, {"sleep", "776"})).has_value(); }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "mobile:0", "C-z"}).success());
  ASSERT_TRUE(wait_until([&] { return tmux_sandbox::process_state(*stopped) == 'T' && pane_command("mobile:0") == "sh"; }));
  struct Cleanup {
    std::optional<pid_t>& a;
    std::optional<pid_t>& b;
    ~Cleanup() {
      for (auto pid : {a, b})
        if (pid) ::kill(*pid, SIGKILL);
    }
  } cleanup{background, stopped};

  advance(std::chrono::seconds(46));
  EXPECT_EQ(tick(), ReconcileOutcome::Relaunched);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }));
  const std::string first_pane = box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_id}"});
  EXPECT_NE(env_of(box_.agent_runs().back(), "TMUX_PANE"), first_pane) << "started beside the tab, not in it";
  EXPECT_EQ(env_of(box_.agent_runs().back(), "TIVRA_TIV_TAB"), "1");
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{window_index}|#{@tivra_tiv_tab}"}), "0|1\n1|1");
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{pane_pid}"}), std::to_string(shell));
  EXPECT_TRUE(process_alive(*background));
  EXPECT_TRUE(process_alive(*stopped));
  EXPECT_EQ(tmux_sandbox::process_state(*stopped), 'T');

  // Both tabs bare again: the new one holds nothing and is cleared in place;
  // the tab with the jobs is left as it is and no third tab is opened.
  ASSERT_TRUE(wait_until([&] { return pane_command("mobile:1") == "sh"; }));
  const std::string second_pane = box_.tmux_out({"display-message", "-p", "-t", "mobile:1", "#{pane_id}"});
  advance(std::chrono::seconds(46));
  EXPECT_EQ(tick(), ReconcileOutcome::Relaunched);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 3; }));
  EXPECT_EQ(env_of(box_.agent_runs().back(), "TMUX_PANE"), second_pane);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{window_index}"}), "0\n1");
  EXPECT_TRUE(process_alive(*background));
  EXPECT_TRUE(process_alive(*stopped));
}

TEST_F(TmuxSession, APhoneMadeTabIsLeftToItsOwnLaunch) {
  fake_claude::ScopedEnv dies("FAKE_CLAUDE_INTERACTIVE_EXIT", "1");
  ASSERT_TRUE(run(terminal::ensure_session()));
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }));
  box_.tmux({"set-option", "-w", "-t", "=mobile:0", "-u", "@tivra_tiv_tab"});  // the phone's tab is the only tiv tab
  advance(std::chrono::seconds(46));
  auto opened = run(terminal::dispatch("tmux.newWindow", tivra_base::Json{{"source", "plus-button"}}));
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_EQ((*opened)["ok"], true) << *opened;
  ASSERT_EQ((*opened)["index"], 1) << *opened;
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2 && pane_command("mobile:1") == "sh"; }));
  // A tick that meets the tab before (here: after) its agent runs leaves it
  // to its own launch for the grace period, as every seeded tab.
  EXPECT_EQ(tick(), ReconcileOutcome::NoAction);
  advance(std::chrono::seconds(46));
  EXPECT_EQ(tick(), ReconcileOutcome::Relaunched);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 3; }));
}

namespace {

// A stand-in for tmux in `dir` that passes every call on until one holding
// the word `after` has run; from the next call on tmux is out of reach, as
// if the program had ended there.
fs::path tmux_cut_after(const fs::path& dir, const std::string& after) {
  const auto script = dir / "tmux-cut";
  const auto cut = dir / "tmux-cut.done";
  fs::remove(cut);
  const std::string tmux = terminal::tmux_bin();
  std::ofstream(script) << "#!/bin/sh\n[ -e '" << cut.string() << "' ] && exit 1\ncase \" $* \" in *\" " << after
                        << " \"*) '" << tmux << "' \"$@\"; s=$?; : > '" << cut.string() << "'; exit $s;; esac\nexec '"
                        << tmux << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

}  // namespace

// The session's seed, the reconciler's new tab and the phone's new tabs are
// each made, tagged and launched by one tmux command list: the program
// ending right after the call that makes the tab leaves it tagged and
// launched, never an untagged bare shell (which the reconciler would open a
// second tab beside, the snapshot save, and a restore start an agent in).
TEST_F(TmuxSession, ATabIsTaggedAndLaunchedByTheCallThatMakesIt) {
  const std::string format = "#{window_index}|#{@tivra_tiv_tab}|#{@raw}|#{==:#{@tivra_agent_pane},#{pane_id}}";
  // The user's own window, untagged.
  auto users_session = [&] { EXPECT_TRUE(box_.tmux({"new-session", "-d", "-s", "mobile", "-n", "mine"}).success()); };
  auto phone_tab = [&](bool raw) {
    return [raw] {
      (void)run(terminal::dispatch(
          "tmux.newWindow", tivra_base::Json{{"source", "plus-button"}, {"raw", raw}, {"cols", 120}, {"rows", 40}}));
    };
  };
  struct Case {
    const char* what;
    const char* making;  // the word of the call that makes the tab
    std::function<void()> before;
    std::function<void()> act;
    const char* windows;  // index|tiv|raw|launched
    const char* marker;   // what the agent's environment carries
  };
  const Case cases[] = {
      {"the session's seed", "new-session", [] {}, [] { (void)run(terminal::ensure_session()); }, "0|1||1",
       "TIVRA_TIV_TAB"},
      {"the reconciler's new tab", "new-window", users_session, [] { (void)tick(); }, "0|||0\n1|1||1",
       "TIVRA_TIV_TAB"},
      {"the phone's tab", "new-window", users_session, phone_tab(false), "0|||0\n1|1||1", "TIVRA_TIV_TAB"},
      {"the phone's raw tab", "new-window", users_session, phone_tab(true), "0|||0\n1||1|1", "CLAUDE_TERMINAL_MODE"},
  };
  fake_claude::ScopedEnv seam("TIVRA_GATE_TEST_PATHS", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    end_server();
    terminal::reset_tiv_guards_for_tests();
    c.before();
    const std::size_t runs_before = box_.agent_runs().size();
    {
      fake_claude::ScopedEnv cut("TIVRA_TMUX_BIN", tmux_cut_after(box_.root(), c.making).string());
      c.act();
    }
    EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", format}), c.windows);
    ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == runs_before + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a second launch to show
    ASSERT_EQ(box_.agent_runs().size(), runs_before + 1);
    const auto agent = box_.agent_runs().back();
    EXPECT_EQ(env_of(agent, c.marker), "1");
    const std::string made_index = std::string(c.windows).substr(std::string(c.windows).rfind('\n') + 1, 1);
    EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", env_of(agent, "TMUX_PANE"), "#{window_index}"}),
              made_index);
  }
}

// A call that makes a tab runs past its deadline (cut to 2 s) while tmux
// makes the tab anyway: a stalled server answers late; a slow hook of the
// user's after the making holds the rest of the command list, which is
// dropped when the call is ended. The seed, the phone's new tab and the
// reconciler's look before they report anything: one tab, tagged and
// launched once, and the phone told where it is.
TEST_F(TmuxSession, ATabMadeByACallThatRanPastItsDeadlineCountsAsMade) {
  const auto held = box_.root() / "tmux-held";
  std::ofstream(held) << "#!/bin/sh\ncase \" $* \" in *\" new-window \"*|*\" new-session \"*) '" << terminal::tmux_bin()
                      << "' \"$@\"; s=$?; sleep 4; exit $s;; esac\nexec '" << terminal::tmux_bin() << "' \"$@\"\n";
  fs::permissions(held, fs::perms::owner_all);
  enum class Maker { Seed, PhoneTab, ReconcilerTab };
  struct Case {
    const char* what;
    bool hook;  // else a stalled server
    Maker maker;
    const char* windows;  // index|tiv|launched, after
  };
  const Case cases[] = {{"a stalled server, the seed", false, Maker::Seed, "0|1|1"},
                        {"a stalled server, the phone's tab", false, Maker::PhoneTab, "0|1|1\n1|1|1"},
                        {"a stalled server, the reconciler's tab", false, Maker::ReconcilerTab, "0||0\n1|1|1"},
                        {"a slow hook, the seed", true, Maker::Seed, "0|1|1"},
                        {"a slow hook, the phone's tab", true, Maker::PhoneTab, "0|1|1\n1|1|1"},
                        {"a slow hook, the reconciler's tab", true, Maker::ReconcilerTab, "0||0\n1|1|1"}};
  fake_claude::ScopedEnv seam("TIVRA_GATE_TEST_PATHS", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    end_server();
    terminal::reset_tiv_guards_for_tests();
    // The server runs already: only a call that starts it is given longer.
    if (c.maker == Maker::Seed) {
      ASSERT_TRUE(box_.tmux({"new-session", "-d", "-s", "other"}).success());
    } else if (c.maker == Maker::ReconcilerTab) {
      ASSERT_TRUE(box_.tmux({"new-session", "-d", "-s", "mobile", "-n", "mine"}).success());  // the user's, untagged
    } else {
      const std::size_t seeded = box_.agent_runs().size() + 1;
      ASSERT_TRUE(run(terminal::ensure_session()));
      ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == seeded; }));
    }
    const std::size_t before = box_.agent_runs().size();
    if (c.hook) {
      for (const char* hook : {"after-new-window", "after-new-session"}) {
        ASSERT_TRUE(box_.tmux({"set-hook", "-g", hook, "run-shell 'sleep 4'"}).success());
      }
    }
    {
      fake_claude::ScopedEnv deadline("TIVRA_TMUX_DEADLINE_MS", "2000");
      fake_claude::ScopedEnv bin("TIVRA_TMUX_BIN", c.hook ? nullptr : held.c_str());
      if (c.maker == Maker::Seed) {
        auto made = run(terminal::ensure_session());
        EXPECT_TRUE(made) << made.error().text;
      } else if (c.maker == Maker::ReconcilerTab) {
        EXPECT_EQ(tick(), ReconcileOutcome::Added);
      } else {
        auto opened = run(terminal::dispatch("tmux.newWindow", tivra_base::Json{{"source", "plus-button"}}));
        ASSERT_TRUE(opened) << opened.error().text;
        EXPECT_EQ((*opened)["ok"], true) << *opened;
        EXPECT_EQ((*opened)["index"], 1) << *opened;
      }
    }
    for (const char* hook : {"after-new-window", "after-new-session"}) box_.tmux({"set-hook", "-gu", hook});
    EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", kTabRowFormat}), c.windows);
    ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == before + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a second launch to show
    EXPECT_EQ(box_.agent_runs().size(), before + 1);
    EXPECT_EQ(tick(), ReconcileOutcome::NoAction) << "the tab is seeded: no tick adds or relaunches one";
  }
}

// A call that makes a tab runs past its deadline (cut to 2 s) and makes
// nothing, while the user opens a shell of their own in the session. The
// phone's new tab and the reconciler's look for the window their call
// made, and the user's shell is not it, though it is the one window that
// was not there before: nothing is typed into it and no agent starts.
TEST_F(TmuxSession, AShellTheUserOpensDuringASlowCallIsNeverItsTab) {
  const auto slow = box_.root() / "tmux-slow";
  std::ofstream(slow) << "#!/bin/sh\ncase \" $* \" in *\" new-window \"*) '" << terminal::tmux_bin()
                      << "' -S \"$2\" new-window -d -t =mobile: -n mine; sleep 4; exit 1;; esac\nexec '"
                      << terminal::tmux_bin() << "' \"$@\"\n";
  fs::permissions(slow, fs::perms::owner_all);
  fake_claude::ScopedEnv seam("TIVRA_GATE_TEST_PATHS", "1");
  for (const bool phone : {true, false}) {
    SCOPED_TRACE(phone ? "the phone's tab" : "the reconciler's tab");
    end_server();
    terminal::reset_tiv_guards_for_tests();
    if (phone) {
      const std::size_t seeded = box_.agent_runs().size() + 1;
      ASSERT_TRUE(run(terminal::ensure_session()));
      ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == seeded; }));
    } else {
      ASSERT_TRUE(box_.tmux({"new-session", "-d", "-s", "mobile", "-n", "first"}).success());  // the user's, untagged
    }
    const std::size_t runs = box_.agent_runs().size();
    {
      fake_claude::ScopedEnv deadline("TIVRA_TMUX_DEADLINE_MS", "2000");
      fake_claude::ScopedEnv bin("TIVRA_TMUX_BIN", slow.string());
      if (phone) {
        auto opened = run(terminal::dispatch("tmux.newWindow", tivra_base::Json{{"source", "plus-button"}}));
        ASSERT_FALSE(opened) << *opened;
        EXPECT_EQ(opened.error().text, "tmux timeout");
      } else {
        EXPECT_EQ(tick(), ReconcileOutcome::Ambiguous);
      }
    }
    const std::string mine = "=mobile:mine";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a launch to show
    EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", mine, "#{@tivra_tiv_tab}|#{@tivra_agent_pane}"}), "|");
    EXPECT_EQ(box_.tmux_out({"capture-pane", "-p", "-t", mine}).find("TIVRA_TIV_TAB"), std::string::npos)
        << "nothing was typed into the user's shell";
    EXPECT_EQ(box_.agent_runs().size(), runs);
  }
}

// A saved tab that tmux would not make is the user's to see and close: the
// phone's listing shows it as not running, in its folder; closing it drops
// it from the tabs file. The reconciler makes another again once its wait
// is over, in its folder with its conversation.
TEST_F(TmuxSession, ASavedTabNotMadeIsListedClosableAndMadeAgainLater) {
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  const auto tabs = saved_tabs_at(std::vector<int>{0, 1, 2});
  ASSERT_TRUE(persist::write_tabs(file, tabs));
  const auto refusing = box_.root() / "refusing";
  std::ofstream(refusing) << "";
  const auto wrapper = box_.root() / "tmux-wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *new-window*=mobile:=[12]*) [ -e '" << refusing.string()
                         << "' ] && exit 1;; esac\nexec '" << terminal::tmux_bin() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fake_claude::ScopedEnv gate("TIVRA_GATE_TEST_PATHS", "1");
  fake_claude::ScopedEnv bin("TIVRA_TMUX_BIN", wrapper.string());
  const auto counts = run(persist::restore_tabs(tabs, "f"));
  EXPECT_EQ(counts.restored, 1u);
  EXPECT_EQ(counts.failed, 2u);
  // The tabs' agents, without the title jobs the listing starts.
  auto tab_agents = [&] {
    std::size_t n = 0;
    for (const auto& r : box_.agent_runs())
      if (!(r["argv"].size() > 1 && r["argv"][1] == "--print")) ++n;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return tab_agents() == 1; }));
  auto ws = windows_by_index();
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_FALSE(ws[0].contains("running")) << ws[0];
  for (int i : {1, 2}) {
    EXPECT_EQ(ws[i]["running"], false) << ws[i];
    EXPECT_EQ(ws[i]["name"], tabs.windows[i].name);
    EXPECT_EQ(ws[i]["folder"], tabs.windows[i].cwd);
    EXPECT_EQ(ws[i]["cwd"], "tab" + std::to_string(i));
    EXPECT_EQ(ws[i]["tmux_window_id"], "");
  }

  auto closed = run(terminal::dispatch("tmux.killWindow", tivra_base::Json{{"index", 2}}));
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["ok"], true) << *closed;
  EXPECT_EQ(windows_by_index().count(2), 0u);
  ASSERT_TRUE(run(persist::snapshot()));
  auto saved_indices = [&] {
    std::map<std::int64_t, std::optional<std::string>> out;
    if (auto read = persist::read_tabs(file))
      for (const auto& w : read->windows) out[w.index] = w.claude_session_id;
    return out;
  };
  EXPECT_EQ(saved_indices(), (std::map<std::int64_t, std::optional<std::string>>{
                                 {0, tabs.windows[0].claude_session_id}, {1, tabs.windows[1].claude_session_id}}));

  // tmux makes windows again; the retry waits its turn.
  fs::remove(refusing);
  EXPECT_EQ(tick(), ReconcileOutcome::NoAction);
  EXPECT_EQ(tab_agents(), 1u);
  advance(persist::kFirstUnmadeRetry + std::chrono::seconds(1));
  (void)tick();
  ASSERT_TRUE(wait_until([&] { return tab_agents() == 2; }));
  std::optional<tivra_base::Json> made;
  for (const auto& r : box_.agent_runs())
    if (r["cwd"] == tabs.windows[1].cwd) made = r;
  ASSERT_TRUE(made);
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", env_of(*made, "TMUX_PANE"), "#{window_index}"}), "1");
  EXPECT_EQ((*made)["argv"], tivra_base::Json::array({"claude", "--resume", *tabs.windows[1].claude_session_id}));
  ws = windows_by_index();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_FALSE(ws[1].contains("running")) << "a window now: " << ws[1];
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}|#{@tivra_tiv_tab}"}),
            "0|tab 0|1\n1|tab 1|1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a second launch to show
  EXPECT_EQ(tab_agents(), 2u);
}

// The program quits while its restore makes the tabs: the tabs not made
// because it is stopping are no failures. One line says the restore
// stopped for the quit, and the next start makes them from the tabs file,
// which is kept as it was. In a forked process, since a stop is for good.
TEST_F(TmuxSession, AQuitDuringTheRestoreIsNoFailure) {
  std::vector<fs::path> folders;
  std::vector<persist::PersistedWindow> saved;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(box_.root() / ("tab" + std::to_string(i)));
    fs::create_directories(folders.back());
    saved.push_back({i, "tab " + std::to_string(i), false, std::nullopt, folders.back().string(), "t"});
  }
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  ASSERT_TRUE(persist::write_tabs(file, {"mobile", saved}));
  const std::string text = *tivra_base::read_file(file);
  const auto log = box_.root() / "persist.log";
  fake_claude::ScopedEnv persist_log("TIVRA_PERSIST_LOG", log.string());
  // The second tab's making waits to be ended by the stop.
  const auto waiting = box_.root() / "making";
  const auto script = box_.root() / "tmux-quit";
  const auto sleep = tivra_base::find_program("sleep", "/usr/bin:/bin");
  ASSERT_TRUE(sleep);
  std::ofstream(script) << "#!/bin/sh\ncase \" $* \" in *\" new-window \"*) : > '" << waiting.string() << "'; exec '"
                        << sleep->string() << "' 30;; esac\nexec '" << terminal::tmux_bin() << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int status = [&] {
      ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
      ::setenv("TIVRA_TMUX_BIN", script.c_str(), 1);
      std::optional<persist::RestoreCounts> counts;
      std::thread restoring([&] { counts = run(persist::restore()); });
      while (!fs::exists(waiting)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      (void)tivra_base::end_child_groups(std::chrono::milliseconds(2000));
      restoring.join();
      if (!counts) return 1;
      if (!counts->stopped || counts->restored != 1 || counts->failed != 0 || counts->not_made != 3) return 2;
      return 0;
    }();
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string lines = *tivra_base::read_file(log);
  EXPECT_NE(lines.find("restore stopped: Tivra is quitting — 1 restored, 0 already-present, 3 left for the next start "
                       "(of 4 persisted)"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("failed"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("restore complete"), std::string::npos) << lines;
  EXPECT_EQ(*tivra_base::read_file(file), text);

  // The next start.
  auto next = run(persist::restore());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->restored, 3u);
  EXPECT_EQ(next->already_present, 1u);
  EXPECT_EQ(next->failed, 0u);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}"}),
            "0|tab 0\n1|tab 1\n2|tab 2\n3|tab 3");
}

TEST_F(TmuxSession, VanishingAddsAreCapped) {
  ASSERT_TRUE(run(terminal::ensure_session()));
  // Window 0 stays as a plain window; every new one closes at once.
  box_.tmux({"set-option", "-w", "-t", "mobile:0", "-u", "@tivra_tiv_tab"});
  box_.tmux({"set-option", "-g", "default-command", "exit 0"});
  testing::internal::CaptureStderr();
  for (int add = 1; add <= 3; ++add) {
    EXPECT_EQ(tick(), ReconcileOutcome::Added) << add;
    advance(std::chrono::seconds(30));
    EXPECT_EQ(tick(), ReconcileOutcome::NoAction) << "at most one add per 45 s";
    advance(std::chrono::seconds(15));
  }
  EXPECT_EQ(tick(), ReconcileOutcome::Capped);
  EXPECT_EQ(tick(), ReconcileOutcome::Capped);
  const std::string lines = testing::internal::GetCapturedStderr();
  const std::string capped = "add-tiv-window CAPPED after 3 consecutive opens";
  ASSERT_NE(lines.find(capped), std::string::npos) << lines;
  EXPECT_EQ(lines.find(capped), lines.rfind(capped));
  EXPECT_NE(lines.find("[tivra-reconciler] session 'mobile' had no tiv window — opened + seeded a new Claude tab at index"),
            std::string::npos);
  // A tagged window shows up again: the count starts over.
  box_.tmux({"set-option", "-w", "-t", "mobile:0", "@tivra_tiv_tab", "1"});
  tick();
  EXPECT_FALSE(terminal::tiv_add_capped());
}

TEST_F(TmuxSession, AHungServerTimesOutWithoutZombiesAndRecovers) {
  ASSERT_TRUE(run(terminal::ensure_session()));
  const std::string pid_text = box_.tmux_out({"display-message", "-p", "#{pid}"});
  ASSERT_FALSE(pid_text.empty());
  const pid_t server = std::stoi(pid_text);
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  auto hung = terminal::run_tmux_blocking({"list-windows"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text, "tmux timeout");
  EXPECT_GE(took, terminal::kTmuxDeadline);
  EXPECT_FALSE(has_zombie_children());
  // A snapshot of a hung server is an enumeration error and leaves the file.
  const auto tabs = box_.home() / ".claude/tivra-tabs.json";
  fs::create_directories(tabs.parent_path());
  tivra_base::atomic_write_file(tabs, "previous", 0600);
  auto snap = run(persist::snapshot());
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().message(), "tmux enumeration errored; persistence file left unchanged");
  EXPECT_EQ(*tivra_base::read_file(tabs), "previous");
  ::kill(server, SIGCONT);
  auto again = terminal::run_tmux_blocking({"list-windows", "-F", "#{window_index}"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success());
}

TEST_F(TmuxSession, SnapshotWritesTheSessionsWindows) {
  const auto tabs = box_.home() / ".claude/tivra-tabs.json";
  // No server: nothing to save, the file is left alone.
  ASSERT_TRUE(run(persist::snapshot()));
  EXPECT_FALSE(fs::exists(tabs));

  const auto work = box_.root() / "work";
  fs::create_directories(work);
  const auto proj = box_.home() / ".claude/projects" / persist::project_folder_name(work.string());
  fs::create_directories(proj);
  std::ofstream(proj / "0123abcd-aaaa.jsonl") << "{\"type\":\"user\"}\n";
  box_.tmux({"new-session", "-d", "-s", "mobile", "-c", work.string(), "-n", "first"});
  tag_as_tab("=mobile:0");
  box_.tmux({"new-window", "-d", "-t", "mobile:2", "-c", "/", "-n", "raw one"});
  box_.tmux({"set-option", "-w", "-t", "mobile:2", "@raw", "1"});
  // A window the user opened in a folder with a conversation no tab owns:
  // no tab, and never given that conversation.
  const auto notes = box_.root() / "notes";
  fs::create_directories(notes);
  const auto notes_proj = box_.home() / ".claude/projects" / persist::project_folder_name(notes.string());
  fs::create_directories(notes_proj);
  std::ofstream(notes_proj / "4567abcd-bbbb.jsonl") << "{\"type\":\"user\"}\n";
  box_.tmux({"new-window", "-d", "-t", "=mobile:=1", "-c", notes.string(), "-n", "notes"});
  ASSERT_TRUE(run(persist::snapshot()));
  struct stat st {};
  ASSERT_EQ(::stat(tabs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto saved = persist::read_tabs(tabs);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->windows.size(), 2u);
  EXPECT_EQ(saved->windows[0].index, 0);
  EXPECT_EQ(saved->windows[0].name, "first");
  EXPECT_EQ(saved->windows[0].cwd, work.string());
  EXPECT_EQ(saved->windows[0].claude_session_id, "0123abcd-aaaa");
  EXPECT_FALSE(saved->windows[0].raw);
  EXPECT_EQ(saved->windows[1].index, 2);
  EXPECT_EQ(saved->windows[1].name, "raw one");
  EXPECT_TRUE(saved->windows[1].raw);
  EXPECT_EQ(saved->windows[1].claude_session_id, std::nullopt);
  EXPECT_EQ(*tivra_base::read_file(tabs), persist::tabs_to_json(*saved));
}

// Two tabs in one folder, each with its own conversation (the hook's map
// names each window's transcript; a newer session of the folder belongs to
// neither). The snapshot saves each tab's own id and a restart after the
// server is gone resumes each of them once.
TEST_F(TmuxSession, EachTabResumesItsOwnConversationAfterARestart) {
  const auto work = box_.root() / "my_app";
  fs::create_directories(work);
  const auto proj = box_.config_dir() / "projects" / persist::project_folder_name(work.string());
  fs::create_directories(proj);
  auto session = [&](const std::string& id, int age_s) {
    const auto p = proj / (id + ".jsonl");
    std::ofstream(p) << "{\"type\":\"user\",\"message\":{\"content\":\"work on " << id << "\"}}\n";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return p;
  };
  const std::string a = "aaaaaaaa-0000-4000-8000-00000000000a", b = "bbbbbbbb-0000-4000-8000-00000000000b";
  const auto pa = session(a, 300), pb = session(b, 200);
  session("cccccccc-0000-4000-8000-00000000000c", 5);
  // A plain run of the agent in the same folder, outside the gated folder.
  const auto plain = box_.home() / ".claude/projects" / persist::project_folder_name(work.string());
  fs::create_directories(plain);
  std::ofstream(plain / "dddddddd-0000-4000-8000-00000000000d.jsonl") << "{\"type\":\"user\"}\n";

  box_.tmux({"new-session", "-d", "-s", "mobile", "-c", work.string(), "-n", "one"});
  box_.tmux({"new-window", "-d", "-t", "mobile:1", "-c", work.string(), "-n", "two"});
  for (const char* tab : {"=mobile:0", "=mobile:1"}) tag_as_tab(tab);
  const std::string server = box_.tmux_out({"display-message", "-p", "#{pid}.#{start_time}"});
  const std::string w0 = box_.tmux_out({"display-message", "-p", "-t", "mobile:0", "#{window_id}"});
  const std::string w1 = box_.tmux_out({"display-message", "-p", "-t", "mobile:1", "#{window_id}"});
  std::ofstream(box_.config_dir() / "tivra-pane-sessions.json")
      << "{\"" << w0 << "\":{\"transcript_path\":\"" << pb.string() << "\",\"server\":\"" << server << "\"},\""
      << w1 << "\":{\"transcript_path\":\"" << pa.string() << "\",\"server\":\"" << server << "\"}}";

  ASSERT_TRUE(run(persist::snapshot()));
  auto saved = persist::read_tabs(box_.home() / ".claude/tivra-tabs.json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->windows.size(), 2u);
  EXPECT_EQ(saved->windows[0].claude_session_id, b);
  EXPECT_EQ(saved->windows[1].claude_session_id, a);

  box_.kill_server();
  auto restored = run(persist::restore_tabs(*saved, "f"));
  EXPECT_EQ(restored.restored, 2u);
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }));
  std::map<std::string, std::string> resumed_by_window;
  for (const auto& r : box_.agent_runs()) {
    ASSERT_EQ(r["argv"].size(), 3u) << r.dump();
    const std::string pane = env_of(r, "TMUX_PANE");
    resumed_by_window[box_.tmux_out({"display-message", "-p", "-t", pane, "#{window_index}"})] = r["argv"][2];
  }
  EXPECT_EQ(resumed_by_window, (std::map<std::string, std::string>{{"0", b}, {"1", a}}));
}

// After a restart nothing is typed in the restored tabs, so the hook's map
// names no window of the new server: each tab keeps the conversation the
// restore resumed in it, snapshot after snapshot, and the next restart
// resumes each tab's own again. Tabs in "my app" and "my_app" share one
// project folder; each takes only a transcript recording its own folder.
TEST_F(TmuxSession, RestoredTabsKeepTheirOwnConversationsAcrossRestarts) {
  const auto code = box_.root() / "code", spaced = box_.root() / "my app", underscored = box_.root() / "my_app";
  for (const auto& f : {code, spaced, underscored}) fs::create_directories(f);
  int age = 300;
  auto session = [&](const fs::path& folder, const std::string& id) {
    const auto proj = box_.config_dir() / "projects" / persist::project_folder_name(folder.string());
    fs::create_directories(proj);
    const auto p = proj / (id + ".jsonl");
    std::ofstream(p) << "{\"type\":\"user\",\"cwd\":\"" << folder.string() << "\",\"message\":{\"content\":\"on "
                     << id << "\"}}\n";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age -= 20));
  };
  const std::string a = "aaaaaaaa-0000-4000-8000-00000000000a", b = "bbbbbbbb-0000-4000-8000-00000000000b",
                    c = "cccccccc-0000-4000-8000-00000000000c", d = "dddddddd-0000-4000-8000-00000000000d";
  session(code, a);
  session(code, b);  // the folder's newest: tab 1's
  session(underscored, d);
  session(spaced, c);  // newest of the shared project folder, but "my app"'s
  // Tab 0 was used last, but tab 1's conversation is the newer one.
  persist::PersistedTabs tabs{"mobile",
                              {{0, "zero", false, a, code.string(), "t"},
                               {1, "one", false, b, code.string(), "t"},
                               {2, "under", false, std::nullopt, underscored.string(), "t"},
                               {3, "spaced", false, std::nullopt, spaced.string(), "t"}}};
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  auto saved_ids = [&] {
    std::vector<std::optional<std::string>> ids;
    if (auto read = persist::read_tabs(file))
      for (const auto& w : read->windows) ids.push_back(w.claude_session_id);
    return ids;
  };
  const std::vector<std::optional<std::string>> own{a, b, d, c};
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    box_.kill_server();
    const std::size_t runs_before = box_.agent_runs().size();
    EXPECT_EQ(run(persist::restore_tabs(tabs, "f")).restored, 4u);
    ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == runs_before + 4; }));
    std::map<std::string, std::string> resumed;
    for (std::size_t i = runs_before; i < box_.agent_runs().size(); ++i) {
      const auto r = box_.agent_runs()[i];
      const std::string window =
          box_.tmux_out({"display-message", "-p", "-t", env_of(r, "TMUX_PANE"), "#{window_index}"});
      resumed[window] = r["argv"].size() == 3 ? r["argv"][2].get<std::string>() : "none";
    }
    EXPECT_EQ(resumed, (std::map<std::string, std::string>{{"0", a}, {"1", b}, {"2", restart == 1 ? "none" : d},
                                                           {"3", restart == 1 ? "none" : c}}));
    // Two snapshots with nothing typed: every tab keeps its own.
    for (int snap = 0; snap < 2; ++snap) {
      ASSERT_TRUE(run(persist::snapshot()));
      EXPECT_EQ(saved_ids(), own);
    }
    tabs = *persist::read_tabs(file);
  }
}

TEST_F(TmuxSession, RestoreBringsBackIndicesNamesTagsAndResumes) {
  const auto a = box_.root() / "proj a";
  const auto b = box_.root() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const auto proj = box_.home() / ".claude/projects" / persist::project_folder_name(a.string());
  fs::create_directories(proj);
  const std::string id = "0123abcd-0000-0000-0000-00000000000a";
  std::ofstream(proj / (id + ".jsonl")) << "{\"type\":\"user\"}\n";
  persist::PersistedTabs tabs{"mobile",
                              {{0, "alpha", false, id, a.string(), "t"},
                               {1, "raw", true, id, a.string(), "t"},
                               {3, "gamma;", false, std::string("ffffffff-0000"), b.string(), "t"}}};

  auto first = run(persist::restore_tabs(tabs, "f"));
  EXPECT_EQ(first.restored, 3u);
  EXPECT_EQ(first.failed, 0u);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{window_index}|#{window_name}|#{@tivra_tiv_tab}|#{@raw}"}),
            "0|alpha|1|\n1|raw||1\n3|gamma;|1|");
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 3; }));
  std::map<std::string, tivra_base::Json> by_cwd_tiv;
  for (const auto& r : box_.agent_runs()) {
    const auto& argv = r["argv"];
    const bool tiv = env_of(r, "TIVRA_TIV_TAB") == "1";
    const std::string cwd = r["cwd"];
    if (cwd == a.string() && tiv) EXPECT_EQ(argv, tivra_base::Json::array({"claude", "--resume", id}));
    else EXPECT_EQ(argv.size(), 1u) << r.dump();  // the raw tab and the tab without transcript
    EXPECT_EQ(env_of(r, "CLAUDE_CONFIG_DIR"), box_.config_dir().string());
  }

  auto second = run(persist::restore_tabs(tabs, "f"));
  EXPECT_EQ(second.restored, 0u);
  EXPECT_EQ(second.already_present, 3u);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "mobile", "-F", "#{window_index}"}), "0\n1\n3");
}

// A start cut short after making the session's first window held the
// user's base-index and never set it back: the next restore sets it back,
// whether the session is there already or is made again (and never takes
// the index that cut list set for the user's).
TEST_F(TmuxSession, AUserBaseIndexLeftHeldIsTheUsersAgain) {
  const auto folder = box_.root() / "proj";
  fs::create_directories(folder);
  const persist::PersistedTabs tabs{"mobile", {{2, "alpha", false, std::nullopt, folder.string(), "t"}}};
  for (const bool session_there : {true, false}) {
    SCOPED_TRACE(session_there ? "session there" : "session missing");
    ASSERT_TRUE(box_.tmux({"new-session", "-d", "-s", "other"}).success());
    if (session_there) {
      EXPECT_EQ(run(persist::restore_tabs(tabs, "f")).restored, 1u);
    }
    ASSERT_TRUE(box_.tmux({"set-option", "-g", "@tivra_user_base_index", "1"}).success());
    ASSERT_TRUE(box_.tmux({"set-option", "-g", "base-index", "2"}).success());
    const auto counts = run(persist::restore_tabs(tabs, "f"));
    EXPECT_EQ(counts.restored + counts.already_present, 1u);
    EXPECT_EQ(box_.tmux_out({"show-options", "-gv", "base-index"}), "1");
    EXPECT_EQ(box_.tmux_out({"show-options", "-gqv", "@tivra_user_base_index"}), "");
    end_server();
  }
}

// A line of the user's ~/.tmux.conf that tmux refuses (an option it no
// longer knows) makes tmux open a new server's first pane in view-mode to
// show the error, and keys sent to a pane in a mode go to the mode, not to
// the shell. After a reboot every saved tab still gets its agent at once,
// in its folder with its own conversation, whatever base-index the user
// sets, and the next snapshot keeps each; on a first start the seeded tab
// gets its agent at once too.
TEST_F(TmuxSession, AConfigLineTmuxRefusesKeepsNoLaunchFromItsShell) {
  const std::string refused = "set -g utf8 on\n";
  struct Case {
    const char* what;
    std::string conf;
    std::vector<int> indices;  // none: a first start, which seeds one tab
    int base_index;
  };
  const Case cases[] = {
      {"tabs at 1, 2, 4 and 5", refused, {1, 2, 4, 5}, 0},
      {"tabs at 1, 2, 4 and 5 under base-index 1", refused + "set -g base-index 1\n", {1, 2, 4, 5}, 1},
      {"tabs at 0 to 3 under base-index 1", "set -g base-index 1\n" + refused, {0, 1, 2, 3}, 1},
      {"a first start's seed", refused, {}, 0},
      {"a first start's seed under base-index 1", refused + "set -g base-index 1\n", {}, 1},
  };
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    end_server();
    terminal::reset_tiv_guards_for_tests();
    fs::remove(file);
    std::ofstream(box_.home() / ".tmux.conf") << c.conf;
    persist::PersistedTabs tabs = saved_tabs_at(c.indices);
    const std::size_t runs_before = box_.agent_runs().size();
    if (tabs.windows.empty()) {
      ASSERT_TRUE(run(terminal::ensure_session()));
      // What the seed is saved as: its index, its name, the default folder.
      const std::string name = box_.tmux_out({"display-message", "-p", "-t", "=mobile:", "#{window_name}"});
      tabs.windows.push_back({c.base_index, name, false, std::nullopt, box_.home().string(), "t"});
    } else {
      ASSERT_TRUE(persist::write_tabs(file, tabs));
      const auto counts = run(persist::restore_tabs(tabs, "f"));
      EXPECT_EQ(counts.restored, tabs.windows.size());
      EXPECT_EQ(counts.failed, 0u);
    }
    ASSERT_TRUE(wait_until([&] { return runs_by_window(runs_before).size() == tabs.windows.size(); }))
        << box_.tmux_out({"list-panes", "-s", "-t", "=mobile", "-F", "#{window_index} #{pane_mode}"});
    const auto runs = runs_by_window(runs_before);
    for (const auto& w : tabs.windows) {
      const std::string index = std::to_string(w.index);
      ASSERT_EQ(runs.count(index), 1u) << index;
      EXPECT_EQ(runs.at(index)["cwd"], w.cwd) << index;
      auto argv = tivra_base::Json::array({"claude"});
      if (w.claude_session_id) argv = tivra_base::Json::array({"claude", "--resume", *w.claude_session_id});
      EXPECT_EQ(runs.at(index)["argv"], argv) << index;
    }
    EXPECT_EQ(box_.tmux_out({"show-options", "-gv", "base-index"}), std::to_string(c.base_index));

    // Once the agents show in their panes, the next snapshot keeps each tab.
    expect_snapshot_keeps_every_tab(tabs, file);
  }
}

// Two more kinds of ~/.tmux.conf: one that takes longer than a tmux call's
// deadline to load (a plugin manager's synchronous plugins), and one under
// which tmux ends a session no client is attached to, or its whole server.
// After a reboot every saved tab still comes back at its index, in its
// folder with its own conversation, and the next snapshot keeps each; a
// first start's tick seeds a tab that stays. The user's own setting stays
// as the user set it for every other session.
TEST_F(TmuxSession, ASlowOrUnattachedEndingConfigStillBringsEveryTabBack) {
  struct Case {
    const char* what;
    std::string conf;
    std::vector<int> indices;  // none: a first start, which seeds one tab
    bool slow;
  };
  // The deadline of an ordinary call is cut to 2 s, so a configuration
  // that takes 3 s outlasts it without a test that waits long.
  const std::string slow = "run-shell 'sleep 3'\n";
  const std::string destroy = "set -g destroy-unattached on\n";
  const std::string server_exit = "set -s exit-unattached on\n";
  const Case cases[] = {
      {"a slow configuration: tabs at 1, 2 and 4", slow, {1, 2, 4}, true},
      {"a slow configuration: a first start's seed", slow, {}, true},
      {"destroy-unattached: tabs at 0, 1 and 3", destroy, {0, 1, 3}, false},
      {"destroy-unattached: a first start's seed", destroy, {}, false},
      {"exit-unattached: tabs at 1 and 2", server_exit, {1, 2}, false},
      {"exit-unattached: a first start's seed", server_exit, {}, false},
  };
  fake_claude::ScopedEnv test_settings("TIVRA_GATE_TEST_PATHS", "1");
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  // Each case on its own: a failed assertion ends only its case.
  auto bring_back = [&](const Case& c) {
    end_server();
    terminal::reset_tiv_guards_for_tests();
    fs::remove(file);
    std::ofstream(box_.home() / ".tmux.conf") << c.conf;
    fake_claude::ScopedEnv deadline("TIVRA_TMUX_DEADLINE_MS", c.slow ? "2000" : nullptr);
    persist::PersistedTabs tabs = saved_tabs_at(c.indices);
    const std::size_t runs_before = box_.agent_runs().size();
    if (tabs.windows.empty()) {
      ASSERT_EQ(tick(), ReconcileOutcome::SessionCreated);
      const std::string name = box_.tmux_out({"display-message", "-p", "-t", "=mobile:", "#{window_name}"});
      ASSERT_NE(name, "") << "the seeded session is gone";
      tabs.windows.push_back({0, name, false, std::nullopt, box_.home().string(), "t"});
    } else {
      ASSERT_TRUE(persist::write_tabs(file, tabs));
      const auto counts = run(persist::restore_tabs(tabs, "f"));
      EXPECT_EQ(counts.restored, tabs.windows.size());
      EXPECT_EQ(counts.failed, 0u);
    }
    ASSERT_TRUE(wait_until([&] { return runs_by_window(runs_before).size() == tabs.windows.size(); }));
    const auto runs = runs_by_window(runs_before);
    for (const auto& w : tabs.windows) {
      const std::string index = std::to_string(w.index);
      ASSERT_EQ(runs.count(index), 1u) << index;
      EXPECT_EQ(runs.at(index)["cwd"], w.cwd) << index;
      auto argv = tivra_base::Json::array({"claude"});
      if (w.claude_session_id) argv = tivra_base::Json::array({"claude", "--resume", *w.claude_session_id});
      EXPECT_EQ(runs.at(index)["argv"], argv) << index;
    }
    if (c.conf == destroy) {
      EXPECT_EQ(box_.tmux_out({"show-options", "-gv", "destroy-unattached"}), "on");
    }

    expect_snapshot_keeps_every_tab(tabs, file);
    EXPECT_EQ(tick(), ReconcileOutcome::NoAction) << "the session and its tabs are still there";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bring_back(c);
  }
}

// A session tmux ends as soon as the command list that made it is done
// (here a tmux that kills it right after) is never reported made: the seed
// is no tab and the restored tab is a failure, kept for the next start.
TEST_F(TmuxSession, ASessionTmuxEndsAtOnceIsNeverReportedMade) {
  const auto wrapper = box_.root() / "tmux-wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\n'" << terminal::tmux_bin() << "' \"$@\"; rc=$?\ncase \"$*\" in *new-session*) '"
                         << terminal::tmux_bin() << "' -S '" << box_.socket().string()
                         << "' kill-session -t =mobile;; esac\nexit $rc\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fake_claude::ScopedEnv gate("TIVRA_GATE_TEST_PATHS", "1");
  fake_claude::ScopedEnv bin("TIVRA_TMUX_BIN", wrapper.string());
  EXPECT_EQ(tick(), ReconcileOutcome::TmuxUnavailable);
  const persist::PersistedTabs tabs{"mobile", {{2, "two", false, std::nullopt, box_.root().string(), "t"}}};
  const auto counts = run(persist::restore_tabs(tabs, "f"));
  EXPECT_EQ(counts.restored, 0u);
  EXPECT_EQ(counts.failed, 1u);
}

// A saved tab tmux did not make this start stays in the tabs file, with
// its folder and conversation, snapshot after snapshot, until a start
// makes it: at its index, or (when a tab made since holds that index) at
// the first index after every other.
TEST_F(TmuxSession, ASavedTabNotMadeThisStartStaysForTheNext) {
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  persist::PersistedTabs tabs{"mobile", {}};
  for (int index : {0, 1, 2}) {
    const auto folder = box_.root() / ("tab" + std::to_string(index));
    const std::string id = std::string(8, static_cast<char>('a' + index)) + "-0000-4000-8000-000000000000";
    make_conversation(folder, id);
    tabs.windows.push_back({index, "tab " + std::to_string(index), false, id, folder.string(), "t"});
  }
  ASSERT_TRUE(persist::write_tabs(file, tabs));
  // A tmux that fails to make the window at index 1.
  const auto wrapper = box_.root() / "tmux-wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *new-window*=mobile:=1*) exit 1;; esac\nexec '"
                         << terminal::tmux_bin() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  auto saved_tabs = [&] {
    std::map<std::int64_t, std::pair<std::string, std::optional<std::string>>> out;
    if (auto read = persist::read_tabs(file))
      for (const auto& w : read->windows) out[w.index] = {w.cwd, w.claude_session_id};
    return out;
  };
  auto as_saved = [&](std::map<std::int64_t, int> from_index) {
    std::map<std::int64_t, std::pair<std::string, std::optional<std::string>>> out;
    for (auto [at, i] : from_index) out[at] = {tabs.windows[i].cwd, tabs.windows[i].claude_session_id};
    return out;
  };
  {
    fake_claude::ScopedEnv gate("TIVRA_GATE_TEST_PATHS", "1");
    fake_claude::ScopedEnv bin("TIVRA_TMUX_BIN", wrapper.string());
    const auto counts = run(persist::restore_tabs(tabs, "f"));
    EXPECT_EQ(counts.restored, 2u);
    EXPECT_EQ(counts.failed, 1u);
  }
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 2; }));
  for (int snap = 0; snap < 2; ++snap) {
    ASSERT_TRUE(run(persist::snapshot()));
    EXPECT_EQ(saved_tabs(), as_saved({{0, 0}, {1, 1}, {2, 2}})) << snap;
  }
  // A tab made meanwhile at the first free index: the unmade one moves on.
  ASSERT_TRUE(box_.tmux({"new-window", "-d", "-t", "=mobile:=1", "-c", box_.root().string()}).success());
  tag_as_tab("=mobile:1");
  ASSERT_TRUE(run(persist::snapshot()));
  auto saved = saved_tabs();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[1].first, box_.root().string());
  EXPECT_EQ(saved[3], as_saved({{3, 1}})[3]);

  // The next start makes it; from then on it is saved as tmux shows it.
  end_server();
  const auto counts = run(persist::restore_tabs(*persist::read_tabs(file), "f"));
  EXPECT_EQ(counts.restored, 4u);
  EXPECT_EQ(counts.failed, 0u);
  ASSERT_TRUE(box_.tmux({"kill-window", "-t", "=mobile:=3"}).success());
  ASSERT_TRUE(run(persist::snapshot()));
  EXPECT_EQ(saved_tabs().count(3), 0u) << "a tab the user closed is not kept";
}

// A saved tab whose launch line reached its shell but whose agent never ran
// there (its folder is gone for now: an unmounted drive, a checkout being
// made again) keeps its folder and conversation in the tabs file, snapshot
// after snapshot, so the next start can bring it back. Once its agent has
// run, the tab is saved as tmux shows it again.
TEST_F(TmuxSession, ASnapshotKeepsTheConversationOfATabWhoseAgentNeverRan) {
  const auto gone = box_.root() / "gone", here = box_.root() / "here";
  const std::string a = "aaaaaaaa-0000-4000-8000-00000000000a", b = "bbbbbbbb-0000-4000-8000-00000000000b";
  make_conversation(gone, a);
  make_conversation(here, b);
  fs::remove_all(gone);
  const persist::PersistedTabs tabs{"mobile",
                                    {{0, "gone", false, a, gone.string(), "t"}, {1, "here", false, b, here.string(), "t"}}};
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  ASSERT_TRUE(persist::write_tabs(file, tabs));
  EXPECT_EQ(run(persist::restore_tabs(tabs, "f")).restored, 2u);
  ASSERT_TRUE(wait_until([&] { return pane_command("=mobile:1") == "claude"; }));
  auto saved_tab = [&](std::size_t i) {
    auto saved = persist::read_tabs(file);
    return saved && saved->windows.size() == 2 ? std::pair(saved->windows[i].cwd, saved->windows[i].claude_session_id)
                                               : std::pair(std::string("?"), std::optional<std::string>());
  };
  for (int snap = 0; snap < 2; ++snap) {
    ASSERT_TRUE(run(persist::snapshot()));
    EXPECT_EQ(saved_tab(0), std::pair(gone.string(), std::optional(a))) << snap;
    EXPECT_EQ(saved_tab(1), std::pair(here.string(), std::optional(b))) << snap;
  }
  EXPECT_EQ(box_.tmux_out({"show-options", "-wqv", "-t", "=mobile:0", "@tivra_agent_ran"}), "");
  EXPECT_EQ(box_.tmux_out({"show-options", "-wqv", "-t", "=mobile:1", "@tivra_agent_ran"}), "1");

  // Tab 1's agent ends and its shell moves on: a tab whose agent ran is
  // saved as it is now, never as the file had it.
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "=mobile:1", "/exit", "Enter"}).success());
  ASSERT_TRUE(wait_until([&] { return pane_command("=mobile:1") == "sh"; }));
  ASSERT_TRUE(box_.tmux({"send-keys", "-t", "=mobile:1", "cd " + box_.root().string(), "Enter"}).success());
  ASSERT_TRUE(wait_until([&] {
    return box_.tmux_out({"display-message", "-p", "-t", "=mobile:1", "#{pane_current_path}"}) == box_.root().string();
  }));
  ASSERT_TRUE(run(persist::snapshot()));
  EXPECT_EQ(saved_tab(0), std::pair(gone.string(), std::optional(a)));
  EXPECT_EQ(saved_tab(1).first, box_.root().string());
}

// The user's base-index is held from the global option, never from another
// session's own: a session on the server with a base-index of its own does
// not make it the user's.
TEST_F(TmuxSession, TheUsersBaseIndexIsTheGlobalOneWhateverAnotherSessionSets) {
  std::ofstream(box_.home() / ".tmux.conf") << "set -g base-index 1\n";
  ASSERT_TRUE(box_.tmux({"new-session", "-d", "-s", "other"}).success());
  ASSERT_TRUE(box_.tmux({"set-option", "-t", "=other:", "base-index", "5"}).success());
  const auto folder = box_.root() / "proj";
  fs::create_directories(folder);
  const persist::PersistedTabs tabs{"mobile", {{3, "alpha", false, std::nullopt, folder.string(), "t"}}};
  EXPECT_EQ(run(persist::restore_tabs(tabs, "f")).restored, 1u);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}"}), "3|alpha");
  EXPECT_EQ(box_.tmux_out({"show-options", "-gv", "base-index"}), "1");
  EXPECT_EQ(box_.tmux_out({"show-options", "-gqv", "@tivra_user_base_index"}), "");
}

TEST_F(TmuxSession, AServerThatEndsComesBackWithItsSavedTabs) {
  const auto tabs = box_.home() / ".claude/tivra-tabs.json";
  std::vector<fs::path> folders;
  for (const char* name : {"shop", "api", "docs"}) {
    folders.push_back(box_.root() / name);
    fs::create_directories(folders.back());
  }
  ASSERT_TRUE(persist::write_tabs(tabs, {"mobile",
                                         {{0, "shop", false, std::nullopt, folders[0].string(), "t"},
                                          {1, "api", false, std::nullopt, folders[1].string(), "t"},
                                          {2, "docs", true, std::nullopt, folders[2].string(), "t"}}}));
  const std::string listing_format = "#{window_index}|#{window_name}|#{@tivra_tiv_tab}|#{@raw}";
  const std::string expected = "0|shop|1|\n1|api|1|\n2|docs||1";
  auto saved_windows = [&] {
    auto saved = persist::read_tabs(tabs);
    return saved ? saved->windows.size() : 0u;
  };
  auto agents_in_folders = [&](std::size_t from) {
    std::set<std::string> cwds;
    const auto all = box_.agent_runs();
    for (std::size_t i = from; i < all.size(); ++i) cwds.insert(all[i]["cwd"].get<std::string>());
    return cwds == std::set<std::string>{folders[0].string(), folders[1].string(), folders[2].string()};
  };

  // Three ways back: the reconciler's tick with snapshots taken back to
  // back beside it, the phone's first request, and a tick again.
  for (int round = 0; round < 3; ++round) {
    const std::size_t runs_before = box_.agent_runs().size();
    std::size_t fewest_saved = 3;
    if (round == 1) {
      auto listed = run(terminal::dispatch("tmux.windows", tivra_base::Json::object()));
      ASSERT_TRUE(listed) << listed.error().text;
    } else {
      asio::io_context io;
      std::atomic<bool> done{false};
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            EXPECT_EQ(co_await terminal::reconcile_once(), ReconcileOutcome::SessionCreated) << round;
            done = true;
          },
          asio::detached);
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            while (!done) {
              co_await persist::snapshot();
              fewest_saved = std::min(fewest_saved, saved_windows());
            }
          },
          asio::detached);
      io.run();
    }
    EXPECT_EQ(fewest_saved, 3u) << "round " << round << ": a snapshot saved the session half made";
    EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", listing_format}), expected) << round;
    ASSERT_TRUE(wait_until([&] { return agents_in_folders(runs_before); })) << round;
    ASSERT_TRUE(run(persist::snapshot()));
    auto saved = persist::read_tabs(tabs);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->windows.size(), 3u) << round;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(saved->windows[i].cwd, folders[i].string()) << round << " " << i;
    box_.kill_server();
  }
}

TEST_F(TmuxSession, ASessionMadeWithoutTheSavedTabsKeepsTheFileItReplaces) {
  // A file the restore cannot read: the session is made with one fresh tab,
  // and the file it would have come from is kept beside the new one.
  const auto tabs = box_.home() / ".claude/tivra-tabs.json";
  fs::create_directories(tabs.parent_path());
  const std::string unreadable = R"({"session":"mobile","windows":[{"index":"zero"}]})";
  tivra_base::atomic_write_file(tabs, unreadable, 0600);
  EXPECT_EQ(tick(), ReconcileOutcome::SessionCreated);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{@tivra_tiv_tab}"}), "0|1");
  ASSERT_TRUE(run(persist::snapshot()));
  EXPECT_EQ(persist::read_tabs(tabs)->windows.size(), 1u);
  EXPECT_EQ(*tivra_base::read_file(fs::path(tabs.string() + ".prev")), unreadable);
}

TEST_F(TmuxSession, AFolderNameThatReadsLikeAnotherWindowInventsNone) {
  const auto work = box_.root() / "work";
  const auto evil = box_.root() / "x\n5\tevil\t1\t1\t/tmp";
  fs::create_directories(work);
  fs::create_directories(evil);
  box_.tmux({"new-session", "-d", "-s", "mobile", "-c", work.string(), "-n", "first\tname"});
  box_.tmux({"new-window", "-d", "-t", "=mobile:=3", "-c", evil.string(), "-n", "odd"});
  for (const char* tab : {"=mobile:0", "=mobile:3"}) tag_as_tab(tab);
  ASSERT_TRUE(wait_until([&] {
    return box_.tmux_out({"display-message", "-p", "-t", "=mobile:3", "#{pane_current_path}"}) == evil.string();
  }));
  ASSERT_TRUE(run(persist::snapshot()));
  auto saved = persist::read_tabs(box_.home() / ".claude/tivra-tabs.json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->windows.size(), 2u) << persist::tabs_to_json(*saved);
  EXPECT_EQ(saved->windows[0], (persist::PersistedWindow{0, "first\tname", false, std::nullopt, work.string(),
                                                         saved->windows[0].saved_ts}));
  EXPECT_EQ(saved->windows[1].index, 3);
  EXPECT_EQ(saved->windows[1].name, "odd");
  EXPECT_EQ(saved->windows[1].cwd, "") << "a folder that cannot be typed is left out";
}

TEST_F(TmuxSession, ASessionNameWithADotOrAHashIsUsedAsTmuxStoresIt) {
  // "new-session -s" would keep "." as "_" and expand "#S" as a format.
  fake_claude::ScopedEnv name("TIVRA_TMUX_SESSION", "my.wo#Srk");
  EXPECT_EQ(tick(), ReconcileOutcome::SessionCreated);
  EXPECT_EQ(box_.tmux_out({"list-sessions", "-F", "#{session_name}"}), "my_wo_Srk");
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }));
  advance(std::chrono::seconds(46));
  ASSERT_TRUE(wait_until([&] { return pane_command("=my_wo_Srk:0") == "claude"; }));
  EXPECT_EQ(tick(), ReconcileOutcome::NoAction) << "the session and its live tab are found";
  EXPECT_EQ(run(terminal::has_session(terminal::session())), terminal::SessionPresence::Yes);
  auto listed = run(terminal::dispatch("tmux.windows", tivra_base::Json::object()));
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ((*listed)["windows"].size(), 1u) << listed->dump();
  EXPECT_EQ(box_.agent_runs().size(), 1u);
}

TEST_F(TmuxSession, RestoreNamesTheNewSessionsWindowExactlyWhenTmuxAnswersUnreadably) {
  // A tmux whose new-session answer and window-id listings come back empty.
  const auto wrapper = box_.root() / "tmux-wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *new-session*|*list-windows*window_id*) '"
                         << terminal::tmux_bin() << "' \"$@\" >/dev/null; exit $?;; esac\nexec '"
                         << terminal::tmux_bin() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fake_claude::ScopedEnv gate("TIVRA_GATE_TEST_PATHS", "1");
  fake_claude::ScopedEnv bin("TIVRA_TMUX_BIN", wrapper.string());
  persist::PersistedTabs saved{"mobile", {{2, "two", false, std::nullopt, "", "t"}}};
  auto counts = run(persist::restore_tabs(saved, "f"));
  EXPECT_EQ(counts.restored, 1u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_name}|#{@tivra_tiv_tab}"}), "two|1");
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }));
}

TEST_F(TmuxSession, TicksDuringARestoreLeaveEachRestoredTabOneAgent) {
  persist::PersistedTabs saved{"mobile",
                               {{0, "a", false, std::nullopt, "", "t"},
                                {1, "b", true, std::nullopt, "", "t"},
                                {2, "c", false, std::nullopt, "", "t"},
                                {4, "d", false, std::nullopt, "", "t"}}};
  asio::io_context io;
  std::atomic<bool> restored{false};
  std::atomic<int> ticks{0};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await persist::restore_tabs(saved, "f");
        restored = true;
      },
      asio::detached);
  // Setup-rerun ticks, back to back, from before the session exists until
  // the restore has ended.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (!restored) {
          co_await terminal::reconcile_once();
          ++ticks;
        }
      },
      asio::detached);
  io.run();
  EXPECT_GE(ticks.load(), 1);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}"}),
            "0|a\n1|b\n2|c\n4|d");
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() >= 4; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // room for a second launch to show
  std::map<std::string, int> per_pane;
  for (const auto& r : box_.agent_runs()) ++per_pane[env_of(r, "TMUX_PANE")];
  EXPECT_EQ(per_pane.size(), 4u);
  for (const auto& [pane, n] : per_pane) EXPECT_EQ(n, 1) << pane;
}

TEST_F(TmuxSession, OnlyTheSessionOfExactlyThisNameCounts) {
  // Another session whose name starts with ours, on the same socket.
  box_.tmux({"new-session", "-d", "-s", "mobile-old", "-n", "old work"});
  const auto tabs = box_.home() / ".claude/tivra-tabs.json";
  ASSERT_TRUE(run(persist::snapshot()));
  EXPECT_FALSE(fs::exists(tabs)) << "the other session's windows are not ours to save";
  EXPECT_EQ(run(terminal::has_session("mobile")), terminal::SessionPresence::No);
  auto live = run(persist::session_live("mobile"));
  ASSERT_TRUE(live);
  EXPECT_FALSE(*live);

  EXPECT_EQ(tick(), ReconcileOutcome::SessionCreated);
  EXPECT_TRUE(box_.tmux({"has-session", "-t", "=mobile"}).success());
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile-old", "-F", "#{window_name}|#{@tivra_tiv_tab}"}), "old work|")
      << "nothing was seeded into the other session";
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{@tivra_tiv_tab}"}), "0|1");

  // A window named like a saved index does not stand in for it.
  box_.tmux({"rename-window", "-t", "=mobile:0", "3d render"});
  persist::PersistedTabs saved{"mobile", {{0, "first", false, std::nullopt, "", "t"}, {3, "third", false, std::nullopt, "", "t"}}};
  auto counts = run(persist::restore_tabs(saved, "f"));
  EXPECT_EQ(counts.restored, 1u);
  EXPECT_EQ(counts.already_present, 1u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}"}), "0|3d render\n3|third");
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile-old", "-F", "#{window_name}"}), "old work");
}

TEST_F(TmuxSession, LegacyCleanupEndsOnlyOurMarkedSession) {
  // Stand-ins for the default socket of the user's own tmux.
  const std::string legacy = (box_.root() / "legacy.sock").string();
  auto user_tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", legacy});
    tivra_base::ProcessSpec proc;
    proc.argv = args;
    proc.deadline = std::chrono::seconds(4);
    auto r = tivra_base::run_process(proc);
    return r && r->success();
  };
  ASSERT_TRUE(user_tmux({"new-session", "-d", "-s", "mobile"}));
  ASSERT_TRUE(user_tmux({"new-session", "-d", "-s", "mobile-notes"}));
  std::vector<fs::path> candidates{box_.root() / "absent.sock", legacy};

  testing::internal::CaptureStderr();
  run(terminal::migrate_legacy_tmux_socket_at(candidates));
  EXPECT_TRUE(user_tmux({"has-session", "-t", "=mobile"})) << "the user's own session of that name survives";

  ASSERT_TRUE(user_tmux({"set-option", "-w", "-t", "=mobile:0", "@tivra_tiv_tab", "1"}));
  run(terminal::migrate_legacy_tmux_socket_at(candidates));
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(user_tmux({"has-session", "-t", "=mobile"})) << "our old session is ended";
  EXPECT_TRUE(user_tmux({"has-session", "-t", "=mobile-notes"})) << "the server and other sessions stay";
  EXPECT_NE(lines.find("not ours, left alone"), std::string::npos) << lines;
  EXPECT_NE(lines.find("HOT-UPGRADE detected"), std::string::npos) << lines;
  user_tmux({"kill-server"});
}

// The user leaves the agent in tab 0 (/exit: the window stays a shell)
// and goes on with that conversation in tab 1 (the agent's --resume). The
// agents run the real hook at every prompt and stop, so both windows'
// records name the one transcript. It is tab 1's, whose agent took it up
// last: the turn watcher pushes tab 1's turn, the phone's listing shows
// tab 1 working and tab 0 idle, and the snapshot saves the conversation
// for tab 1 alone (tab 0 resumes none, never another of its folder's).
TEST_F(TmuxSession, AConversationResumedInAnotherOpenTabIsFollowedThere) {
  // The tabs work in a folder outside the temporary folder: the agent's
  // runs there (reviewers, title jobs) are scratch runs nobody follows.
  std::optional<tivra_test::TempDir> project;
  for (const fs::path& parent : {fs::path("/dev/shm"), fs::path(TIVRA_BINARY_DIR)}) {
    std::error_code ec;
    if (!fs::is_directory(parent, ec) || ::access(parent.c_str(), W_OK) != 0) continue;
    project.emplace("conversation", parent);
    if (!tivra_llm_spawn::is_scratch_project_folder(persist::project_folder_name(project->string()))) break;
    project.reset();
  }
  if (!project) GTEST_SKIP() << "no folder outside the temporary folder to work in";
  box_.register_turn_hooks(fs::path(TIVRA_BINARY_DIR) / "tivra-ride1-hook");
  fake_claude::ScopedEnv seam("TIVRA_GATE_TEST_PATHS", "1");
  const std::string work = project->string();
  EXPECT_EQ(run(persist::restore_tabs({"mobile", {{0, "one", false, std::nullopt, work, "t"},
                                                  {1, "two", false, std::nullopt, work, "t"}}},
                                      "f"))
                .restored,
            2u);
  ASSERT_TRUE(wait_until([&] { return pane_command("=mobile:0") == "claude" && pane_command("=mobile:1") == "claude"; }));
  const auto map = box_.config_dir() / "tivra-pane-sessions.json";
  auto type = [&](const char* tab, const std::string& line) {
    ASSERT_TRUE(box_.tmux({"send-keys", "-t", tab, "-l", line}).success());
    ASSERT_TRUE(box_.tmux({"send-keys", "-t", tab, "Enter"}).success());
  };

  // Tab 0 works on a conversation, then its agent exits.
  ASSERT_NO_FATAL_FAILURE(type("=mobile:0", "fix the login page"));
  ASSERT_TRUE(wait_until([&] { return tivra_base::read_file(map).value_or("").find("transcript_path") != std::string::npos; }))
      << box_.tmux_out({"capture-pane", "-p", "-t", "=mobile:0"});
  const auto parsed = tivra_base::parse_json(*tivra_base::read_file(map));
  ASSERT_TRUE(parsed && parsed->size() == 1) << *tivra_base::read_file(map);
  const fs::path transcript = parsed->begin().value()["transcript_path"].get<std::string>();
  const std::string conversation = transcript.stem().string();
  ASSERT_NO_FATAL_FAILURE(type("=mobile:0", "/exit"));
  ASSERT_TRUE(wait_until([&] { return terminal::pane_command_is_bare_shell(pane_command("=mobile:0")); }));

  // The phone follows tab 1; the watcher has seen tab 0's finished turn.
  const tivra_test::TempDir state("turns");
  rpc_engine::live_activity::Registry registry(state.path() / "tokens.json");
  (void)registry.register_tokens("pane", "liveActivity.token", {{"token", "t"}, {"sessionLabel", "mobile-1"}});
  std::vector<std::string> pushes;
  rpc_engine::live_activity::set_transcript_lookup(rpc_engine::tab_title::pane_session);
  auto deps = rpc_engine::live_activity::default_deps([] { return crypto::KeyPair::generate(); });
  deps.registry = [&]() -> rpc_engine::live_activity::Registry& { return registry; };
  deps.current_pair = nullptr;
  deps.load_in_flight = nullptr;
  deps.save_in_flight = nullptr;
  deps.push = [&](const rpc_engine::live_activity::PushRequest& p) {
    pushes.push_back(p.phase + " " + (p.window ? p.window->id : std::string("?")));
  };
  rpc_engine::live_activity::TurnWatcher watcher(std::move(deps));
  ASSERT_TRUE(watcher.tick());
  EXPECT_TRUE(pushes.empty());

  // Tab 1 goes on with that conversation: its own agent exits, and the
  // agent resumed there takes a prompt (a second later than tab 0's last
  // record: the map keeps whole seconds).
  ASSERT_NO_FATAL_FAILURE(type("=mobile:1", "/exit"));
  ASSERT_TRUE(wait_until([&] { return terminal::pane_command_is_bare_shell(pane_command("=mobile:1")); }));
  ASSERT_NO_FATAL_FAILURE(type("=mobile:1", "claude --resume " + conversation));
  ASSERT_TRUE(wait_until([&] { return pane_command("=mobile:1") == "claude"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tab1 = box_.tmux_out({"display-message", "-p", "-t", "=mobile:1", "#{window_id}"});
  ASSERT_NO_FATAL_FAILURE(type("=mobile:1", "now the signup page"));
  // Until the hook has recorded the agent's stop in tab 1.
  const auto marks = box_.config_dir() / "tivra-pane-marks.jsonl";
  ASSERT_TRUE(wait_until([&] {
    std::istringstream lines(tivra_base::read_file(marks).value_or(""));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"stop\"") != std::string::npos && line.find("\"" + tab1 + "\"") != std::string::npos) return true;
    return false;
  })) << tivra_base::read_file(marks).value_or("");

  ASSERT_TRUE(watcher.tick());
  ASSERT_TRUE(watcher.tick());
  EXPECT_EQ(pushes, (std::vector<std::string>{"thinking " + tab1, "finished " + tab1}));

  auto listed = run(terminal::dispatch("tmux.windows", tivra_base::Json::object()));
  ASSERT_TRUE(listed) << listed.error().text;
  std::map<std::int64_t, std::string> status;
  for (const auto& w : (*listed)["windows"]) status[w["index"].get<std::int64_t>()] = w["status"].get<std::string>();
  EXPECT_EQ(status, (std::map<std::int64_t, std::string>{{0, "idle"}, {1, "working"}}));

  ASSERT_TRUE(run(persist::snapshot()));
  const auto saved = persist::read_tabs(box_.home() / ".claude/tivra-tabs.json");
  ASSERT_TRUE(saved);
  std::map<std::int64_t, std::optional<std::string>> ids;
  for (const auto& w : saved->windows) ids[w.index] = w.claude_session_id;
  EXPECT_EQ(ids, (std::map<std::int64_t, std::optional<std::string>>{{0, std::nullopt}, {1, conversation}}));
  rpc_engine::live_activity::set_transcript_lookup(nullptr);
}

// A tabs file as an earlier version wrote it after a reboot: it saved
// every window of the session, the user's shell "notes" too, with the
// newest conversation of its folder (that of a tab the user had closed).
// Nothing is started with a conversation from it: its raw tab (ours by its
// mark, resuming nothing) comes back; the other windows are listed to the
// phone as saved tabs not running, saved so, and the earlier file is kept
// beside the new one. The user closes "notes" and starts "api", which
// starts in its folder resuming nothing. The same file written by this
// version restores every tab with its conversation, as before.
TEST_F(TmuxSession, AnEarlierVersionsTabsFileStartsNoConversationOnItsOwn) {
  const auto file = box_.home() / ".claude/tivra-tabs.json";
  const auto code = box_.root() / "code";
  const std::string api = "aaaaaaaa-0000-4000-8000-00000000000a", closed = "cccccccc-0000-4000-8000-00000000000c";
  make_conversation(code, api);
  make_conversation(code, closed);
  auto earlier_file = [&](bool marked) {
    tivra_base::Json root{{"session", "mobile"}};
    if (marked) root["format"] = persist::kTabsFileFormat;
    root["windows"] = tivra_base::Json::array(
        {{{"index", 0}, {"name", "api"}, {"raw", false}, {"claude_session_id", api}, {"cwd", code.string()}},
         {{"index", 1}, {"name", "notes"}, {"raw", false}, {"claude_session_id", closed}, {"cwd", code.string()}},
         {{"index", 2}, {"name", "raw"}, {"raw", true}, {"claude_session_id", nullptr}, {"cwd", code.string()}}});
    return tivra_base::dump_compact(root);
  };
  // What each tab's agent resumed, by the index of its window.
  auto resumed_by_window = [&] {
    std::map<std::string, std::string> out;
    for (const auto& [window, r] : runs_by_window(0))
      out[window] = r["argv"].size() == 3 ? r["argv"][2].get<std::string>() : "none";
    return out;
  };
  fake_claude::ScopedEnv seam("TIVRA_GATE_TEST_PATHS", "1");

  // Written by this version: every tab comes back with its conversation.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << earlier_file(true);
  EXPECT_EQ(run(persist::restore())->restored, 3u);
  ASSERT_TRUE(wait_until([&] { return resumed_by_window().size() == 3; }));
  EXPECT_EQ(resumed_by_window(), (std::map<std::string, std::string>{{"0", api}, {"1", closed}, {"2", "none"}}));
  end_server();
  fs::remove(box_.claude_log());

  // Written by an earlier version.
  std::ofstream(file) << earlier_file(false);
  const auto counts = run(persist::restore());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->restored, 1u);
  EXPECT_EQ(counts->waiting_for_user, 2u);
  ASSERT_TRUE(wait_until([&] { return resumed_by_window().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for another agent to show
  EXPECT_EQ(resumed_by_window(), (std::map<std::string, std::string>{{"2", "none"}}));
  EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}|#{window_name}|#{@raw}"}), "2|raw|1");
  // Nor does a retry of the saved tabs not made, however long after.
  advance(persist::kLastUnmadeRetry);
  run(persist::retry_unmade_tabs());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for an agent to show
  EXPECT_EQ(resumed_by_window().size(), 1u);
  auto ws = windows_by_index();
  ASSERT_EQ(ws.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(ws[i]["running"], false) << ws[i];
    EXPECT_EQ(ws[i]["folder"], code.string()) << ws[i];
  }
  EXPECT_EQ(ws[0]["name"], "api");
  EXPECT_EQ(ws[1]["name"], "notes");
  ASSERT_TRUE(run(persist::snapshot()));
  auto saved = persist::read_tabs(file);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->from_earlier_version);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_TRUE(saved->windows[i].waits_for_user) << i;
    EXPECT_EQ(saved->windows[i].claude_session_id, std::nullopt) << i;
  }
  EXPECT_EQ(tivra_base::read_file(file.string() + ".prev").value_or(""), earlier_file(false));
  // A restart before the user decides keeps them waiting.
  EXPECT_EQ(run(persist::restore())->waiting_for_user, 2u);

  // The user closes "notes" and starts "api".
  auto closed_notes = run(terminal::dispatch("tmux.killWindow", tivra_base::Json{{"index", 1}}));
  ASSERT_TRUE(closed_notes && (*closed_notes)["ok"] == true);
  auto started = run(terminal::dispatch("tmux.selectWindow", tivra_base::Json{{"index", 0}}));
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_EQ((*started)["ok"], true) << *started;
  ASSERT_TRUE(wait_until([&] { return resumed_by_window().count("0") == 1; }));
  std::optional<tivra_base::Json> api_run;
  for (const auto& r : box_.agent_runs())
    if (r["cwd"] == code.string() && env_of(r, "TIVRA_TIV_TAB") == "1") api_run = r;
  ASSERT_TRUE(api_run);
  EXPECT_EQ((*api_run)["argv"], tivra_base::Json::array({"claude"}));
  EXPECT_EQ(box_.tmux_out({"display-message", "-p", "-t", "=mobile:=0", "#{window_name}|#{@tivra_tiv_tab}"}), "api|1");
  ws = windows_by_index();
  EXPECT_EQ(ws.count(1), 0u);
  EXPECT_FALSE(ws[0].contains("running")) << ws[0];
  ASSERT_TRUE(run(persist::snapshot()));
  saved = persist::read_tabs(file);
  ASSERT_TRUE(saved);
  for (const auto& w : saved->windows) EXPECT_FALSE(w.waits_for_user) << w.index << " " << w.name;
}

// The phone asks for a new tab while the tmux server is stopped: neither
// the call nor the look after it is answered (deadlines cut to 2 s), so
// the phone is told the tab is still coming. Once tmux runs again, a
// request made before the phone was shown the tab is answered with it; a
// request after a listing showed the tab (the user tapping + again) makes
// a new tab.
TEST_F(TmuxSession, ALateTabIsHandedOnlyToARequestMadeWhileItIsStillComing) {
  const auto armed = box_.root() / "armed";
  const auto stopped = box_.root() / "stopped";
  const auto stand_in = box_.root() / "tmux-stopping";
  std::ofstream(stand_in) << "#!/bin/sh\nTMUX_REAL='" << terminal::tmux_bin()
                          << "'\ncase \" $* \" in *\" new-window \"*) if [ -e '" << armed.string() << "' ]; then rm -f '"
                          << armed.string() << "'; pid=$(\"$TMUX_REAL\" -S \"$2\" display-message -p '#{pid}'); "
                          << "printf %s \"$pid\" > '" << stopped.string() << "'; kill -STOP \"$pid\"; fi;; esac\n"
                          << "exec \"$TMUX_REAL\" \"$@\"\n";
  fs::permissions(stand_in, fs::perms::owner_all);
  struct Case {
    const char* what;
    bool listed;              // a listing showed the tab before the request
    const char* windows;      // index|tiv|launched, after
    std::int64_t answered;    // the request's tab
  };
  const Case cases[] = {{"asked again before the phone was shown it", false, "0|1|1\n1|1|1", 1},
                        {"asked again after a listing showed it", true, "0|1|1\n1|1|1\n2|1|1", 2}};
  fake_claude::ScopedEnv seam("TIVRA_GATE_TEST_PATHS", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    end_server();
    terminal::reset_tiv_guards_for_tests();
    fs::remove(stopped);
    const std::size_t seeded = box_.agent_runs().size() + 1;
    ASSERT_TRUE(run(terminal::ensure_session()));
    ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == seeded; }));
    struct Resume {
      const fs::path& pid_file;
      ~Resume() {
        if (auto pid = tmux_sandbox::whole_number(tivra_base::read_file(pid_file).value_or("")); pid && *pid > 0)
          ::kill(*pid, SIGCONT);
      }
    };
    {
      fake_claude::ScopedEnv deadline("TIVRA_TMUX_DEADLINE_MS", "2000");
      fake_claude::ScopedEnv bin("TIVRA_TMUX_BIN", stand_in.c_str());
      std::ofstream(armed) << "";
      Resume resume{stopped};
      auto first = run(terminal::dispatch("tmux.newWindow", tivra_base::Json{{"source", "plus-button"}}));
      ASSERT_TRUE(first) << first.error().text;
      EXPECT_EQ(*first, (tivra_base::Json{{"ok", false}, {"error", std::string(terminal::kTabStillComing)}, {"pending", true}}));
      ASSERT_TRUE(fs::exists(stopped)) << "tmux was not stopped at the new-window";
    }
    ASSERT_TRUE(wait_until([&] { return box_.tmux_out({"list-windows", "-t", "=mobile", "-F", "#{window_index}"}) == "0\n1"; }));
    if (c.listed) {
      auto listed = run(terminal::dispatch("tmux.windows", tivra_base::Json::object()));
      ASSERT_TRUE(listed && (*listed)["windows"].size() == 2u) << (listed ? listed->dump() : listed.error().text);
    }
    auto again = run(terminal::dispatch("tmux.newWindow", tivra_base::Json{{"source", "plus-button"}}));
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(*again, (tivra_base::Json{{"ok", true}, {"index", c.answered}, {"raw", false}}));
    const std::string want = c.windows;
    const std::size_t tabs = static_cast<std::size_t>(std::count(want.begin(), want.end(), '\n')) + 1;
    ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == seeded - 1 + tabs; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a second launch to show
    EXPECT_EQ(box_.agent_runs().size(), seeded - 1 + tabs);
    EXPECT_EQ(box_.tmux_out({"list-windows", "-t", "=mobile", "-F", kTabRowFormat}), want);
  }
}

// The only case of its suite, so it runs in a process of its own: the
// uninstalled flag it sets stays for the life of the process.
class TerminalAfterUninstall : public TmuxSession {};

TEST_F(TerminalAfterUninstall, NoServerFolderOrAgentComesBack) {
  // The gated folder where a real install has it: inside the data folder.
  fake_claude::ScopedEnv gated("TIVRA_RIDE1_CONFIG_DIR", nullptr);
  const fs::path data = box_.home() / "Library/Application Support/com.tivra.desktop";
  box_.register_gate_in(data / "claude-config");
  asio::io_context io;
  auto busy = asio::make_work_guard(io);
  // The reconciler and the snapshot ticker, at a pace of ten a second.
  terminal::spawn_session_reconciler(io.get_executor(), std::chrono::milliseconds(100));
  asio::co_spawn(io, persist::restore_task(std::chrono::milliseconds(100)), asio::detached);
  testing::internal::CaptureStderr();
  std::thread runtime([&] { io.run(); });
  ASSERT_TRUE(wait_until([&] { return box_.agent_runs().size() == 1; }));

  uninstall::Seams seams;
  seams.notify_phone = [] { return std::string("skipped"); };
  (void)uninstall::run(seams);
  ASSERT_TRUE(supervision::uninstalled());
  EXPECT_FALSE(fs::exists(data));
  // With the data folder went the socket: the next server would be a new one.
  box_.kill_server();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  io.stop();
  runtime.join();
  const std::string lines = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(fs::exists(data)) << lines;
  EXPECT_FALSE(box_.tmux({"has-session"}).success()) << "a tmux server was started again";
  EXPECT_EQ(box_.agent_runs().size(), 1u) << "an agent was started again";
  EXPECT_NE(lines.find("[tivra-reconciler] stopped: Tivra was uninstalled"), std::string::npos) << lines;
  auto refused = terminal::run_tmux_blocking({"list-windows"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, terminal::kTmuxUninstalled);
}

// A server that is there but no longer takes connections (hung, its queue
// full) is still found there, at once: the check never waits on it.
TEST(TmuxServerListening, HungServerWithFullQueueIsListeningWithoutWaiting) {
  char dir_template[] = "/tmp/tivra-hung-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path socket = dir / "s";
  EXPECT_FALSE(rpc_engine::terminal::server_listening(socket));
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.string().size());
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  // Never accepted: fill the queue until it refuses more.
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) break;
  }
  EXPECT_TRUE(rpc_engine::terminal::server_listening(socket));
  for (int fd : queued) ::close(fd);
  ::close(server);
  std::filesystem::remove_all(dir);
}
