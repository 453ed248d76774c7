#include "claude_login/login_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "tivra_base/child_groups.hpp"
#include "tivra_base/child_spawn.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/process.hpp"

extern char** environ;

namespace claude_login {
namespace {

// A line longer than this is handed over in pieces of this size.
constexpr std::size_t kMaxLine = 64 * 1024;

std::vector<std::string> child_environment(const LoginCommand& command) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = entry.substr(eq + 1);
  }
  for (const auto& name : command.env_remove) vars.erase(name);
  for (const auto& [name, value] : command.env_set) {
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& name : order)
    if (auto it = vars.find(name); it != vars.end()) out.push_back(name + "=" + it->second);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<std::unique_ptr<LoginChild>, std::string> LoginChild::start(const LoginCommand& command,
                                                                          LineHandler on_line) {
  if (command.argv.empty()) return std::unexpected(std::string("empty argv"));
  if (tivra_base::child_groups_stopping()) return std::unexpected(std::string(tivra_base::kStoppingText));
  std::vector<std::string> env_strings = child_environment(command);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = command.argv;
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected("pipe: " + tivra_base::errno_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1]}) ::close(fd);
    return std::unexpected("pipe: " + tivra_base::errno_text(e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return std::unexpected("pipe: " + tivra_base::errno_text(e));
  }
  // Its own group, as every child of the runner; its three pipes and no
  // other descriptor of this process.
  tivra_base::ChildSpawn spawn;
  spawn.give(in[0], 0);
  spawn.give(out[1], 1);
  spawn.give(err[1], 2);
  if (!command.cwd.empty()) spawn.chdir_to(command.cwd);
  spawn.own_group();
  spawn.plain_signals();
  auto spawned = spawn.spawn(argv[0], argv.data(), envp.data());
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (!spawned) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return std::unexpected(tivra_base::errno_text(spawned.error()));
  }
  const pid_t pid = *spawned;
  // Like every child of the runner, it ends with this process.
  if (!tivra_base::track_child_group(pid)) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    (void)tivra_base::reap_child(pid);
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return std::unexpected(std::string(tivra_base::kStoppingText));
  }

  std::unique_ptr<LoginChild> child(new LoginChild());
  child->pid_ = pid;
  child->stdin_fd_ = in[1];
  child->out_fd_ = out[0];
  child->err_fd_ = err[0];
  child->on_line_ = std::move(on_line);
  LoginChild* self = child.get();
  // A line handler that throws ends its reader with a log line, not the program.
  child->out_reader_ = std::thread([self] {
    tivra_base::run_guarded("sign-in output reader", [self] { self->read_loop(self->out_fd_); });
  });
  child->err_reader_ = std::thread([self] {
    tivra_base::run_guarded("sign-in error reader", [self] { self->read_loop(self->err_fd_); });
  });
  return child;
}

void LoginChild::read_loop(int fd) {
  std::string pending;
  char buf[8192];
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (on_line_) on_line_(line);
  };
  while (!stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = pending.find('\n', start); nl != std::string::npos; nl = pending.find('\n', start)) {
      emit(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    while (pending.size() >= kMaxLine) {
      emit(std::string_view(pending).substr(0, kMaxLine));
      pending.erase(0, kMaxLine);
    }
  }
  if (!pending.empty() && !stop_.load()) emit(pending);
}

std::expected<void, std::string> LoginChild::write_stdin(std::string_view bytes) {
  if (stdin_fd_ < 0) return std::unexpected(std::string("standard input is closed"));
  while (!bytes.empty()) {
    const long n = tivra_base::write_to_pipe(stdin_fd_, bytes);
    const int e = errno;
    if (n < 0 && e == EINTR) continue;
    if (n < 0) return std::unexpected(tivra_base::errno_text(e));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void LoginChild::close_stdin() { close_fd(stdin_fd_); }

bool LoginChild::wait_exit(std::chrono::milliseconds limit) {
  if (reaped_) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (tivra_base::reap_child_if_exited(pid_)) {
      reaped_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(20'000);
  }
}

void LoginChild::kill_and_wait() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  (void)tivra_base::reap_child(pid_);
  reaped_ = true;
}

LoginChild::~LoginChild() {
  close_stdin();
  // Also whatever it started in its group; never once it is reaped, when
  // its number may belong to another program.
  kill_and_wait();
  stop_ = true;
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  close_fd(out_fd_);
  close_fd(err_fd_);
}

}  // namespace claude_login
