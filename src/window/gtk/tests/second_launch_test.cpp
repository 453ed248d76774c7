// Two real launches of the desktop program: the second hands over to the
// first, which logs it and brings its window forward, and ends at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"
#include "xvfb.hpp"

namespace window::gtk {
namespace {

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Everything both launches wrote: their standard error before the trace
// log takes over, and the trace log.
std::string all_logs(const std::filesystem::path& home) {
  std::string text;
  for (auto p : {home / "first.log", home / "Library" / "Logs" / "tivra-trace.log"})
    if (auto t = tivra_base::read_file(p)) text += *t;
  return text;
}

bool wait_for_text(const std::filesystem::path& home, const std::string& needle, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (all_logs(home).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(SecondLaunch, IsRefusedAndFocusesTheRunningInstance) {
  if (!window::testing::Xvfb::start_once()) GTEST_SKIP() << "Xvfb is not available";
  std::filesystem::path program = std::filesystem::path(TIVRA_BINARY_DIR) / "tivra-desktop";
  ASSERT_TRUE(std::filesystem::exists(program));
  tivra_test::TempDir home_dir("second");
  const std::filesystem::path& home = home_dir.path();

  std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()},
      {"XDG_RUNTIME_DIR", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"TIVRA_GATE_TEST_PATHS", "1"},
      {"TIVRA_WEBVIEW_SOFTWARE", "1"},
      {"TIVRA_WEBVIEW_EPHEMERAL", "1"},
      // Only loopback: no relay behind this port, and a card server port of its own.
      {"TIVRA_RELAY_URL", "ws://127.0.0.1:" + std::to_string(free_port()) + "/ws"},
      {"TIVRA_KELN_ASK_PORT", std::to_string(free_port())},
      {"TIVRA_KILL_SWITCH_WATCHER_DISABLED", "1"},
      {"TIVRA_PREFLIGHT_RESUME_DISABLED", "1"},
      {"TIVRA_TMUX_SOCKET", (home / "tmux.sock").string()},
  };

  pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    ::setpgid(0, 0);
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    int log = ::open((home / "first.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execl(program.c_str(), "tivra-desktop", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The program's tmux server leaves its process group: end it by its socket.
  struct Reaper {
    pid_t pid;
    std::filesystem::path home;
    ~Reaper() {
      if (pid > 0) {
        ::kill(-pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
      }
      tivra_base::ProcessSpec stop;
      stop.argv = {"tmux", "-S", (home / "tmux.sock").string(), "kill-server"};
      stop.deadline = std::chrono::seconds(4);
      (void)tivra_base::run_process(stop);
    }
  } reaper{first, home};

  ASSERT_TRUE(wait_for_text(home, "setup hook fired", std::chrono::seconds(120))) << all_logs(home);

  tivra_base::ProcessSpec second;
  second.argv = {program.string()};
  second.env_set = env;
  second.deadline = std::chrono::seconds(120);
  auto r = tivra_base::run_process(second);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->exit_code, 0) << r->status_text() << "\n" << r->err;

  EXPECT_TRUE(wait_for_text(home, "[tivra] second launch refused, focused existing instance", std::chrono::seconds(10)))
      << all_logs(home);
  // The first instance is still running.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);

  // SIGTERM (a logout, `kill`) ends the window as the menu's Quit does:
  // the exit work runs, no crash relaunch, status 0.
  ::kill(first, SIGTERM);
  int status = -1;
  pid_t ended = 0;
  for (int i = 0; i < 600 && ended == 0; ++i) {
    ended = ::waitpid(first, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ended, first) << all_logs(home);
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << all_logs(home);
  const std::string logs = all_logs(home);
  EXPECT_NE(logs.find("[tivra] SIGTERM received \u2014 quitting"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[tivra] supervision: deliberate quit \u2014 not relaunching"), std::string::npos) << logs;
}

}  // namespace
}  // namespace window::gtk
