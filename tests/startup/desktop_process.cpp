#include "desktop_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <termios.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "tivra_base/files.hpp"

extern char** environ;

namespace startup_test {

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

namespace {

// A pseudo-terminal's two ends (master, terminal), the terminal raw; -1s
// when none can be had.
std::pair<int, int> open_raw_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return {-1, -1};
  const char* name = ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
  const int terminal = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios mode{};
  if (terminal < 0 || ::tcgetattr(terminal, &mode) != 0) {
    if (terminal >= 0) ::close(terminal);
    ::close(master);
    return {-1, -1};
  }
  ::cfmakeraw(&mode);
  ::tcsetattr(terminal, TCSANOW, &mode);
  return {master, terminal};
}

}  // namespace

DesktopProcess::DesktopProcess(const tivra_test::TempDir& folder, const std::string& cwd, const EnvChanges& env,
                               const std::string& program, StandardOutput output) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const auto name = kv.substr(0, kv.find('='));
    bool overridden = name.rfind("TMUX", 0) == 0 || name.rfind("TIVRA_", 0) == 0;
    for (const auto& [k, v] : env) overridden |= (k == name);
    if (!overridden) vars.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (v) vars.push_back(k + "=" + *v);
  // What the program keeps in its temporary folder (the title runs'
  // folder, uploads) stays in the test's folder unless the test names one.
  bool names_temp = false;
  for (const auto& [k, v] : env) names_temp |= (k == "TMPDIR");
  if (!names_temp) {
    const auto temp = folder.path() / "desktop-tmp";
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    // Replaces the test's own TMPDIR, which the loop above kept.
    std::erase_if(vars, [](const std::string& kv) { return kv.starts_with("TMPDIR="); });
    vars.push_back("TMPDIR=" + temp.string());
  }
  const auto [mark, value] = folder.process_mark();
  vars.push_back(mark + "=" + value);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  // [0] is read here, [1] is the program's standard output and error.
  int pipe_fds[2];
  if (output == StandardOutput::Terminal) {
    std::tie(pipe_fds[0], pipe_fds[1]) = open_raw_terminal();
    if (pipe_fds[0] < 0) return;
  } else if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::string argv0 = program;
  char* argv[] = {argv0.data(), nullptr};
  if (::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

DesktopProcess::~DesktopProcess() {
  kill();
  if (out_fd_ >= 0) ::close(out_fd_);
}

const std::string& DesktopProcess::output() {
  // A terminal whose program has closed it reads as an error (EIO) once
  // what it holds is read.
  char buf[4096];
  ssize_t n;
  while (out_fd_ >= 0 && (n = ::read(out_fd_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<std::size_t>(n));
  return output_;
}

bool DesktopProcess::alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    exited_ = true;
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    return false;
  }
  return true;
}

void DesktopProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  (void)output();
}

void DesktopProcess::signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::string read_text(const std::filesystem::path& p) {
  auto t = tivra_base::read_file(p);
  return t ? *t : std::string();
}

}  // namespace startup_test
