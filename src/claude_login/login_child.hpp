#pragma once
// The agent's sign-in program stays alive between two phone requests
// (the address goes out, the code comes back later), so it cannot run
// through the one-shot process runner: this handle keeps its standard
// input open, reads both output streams line by line on two threads, and
// kills the child's whole process group when dropped.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace claude_login {

struct LoginCommand {
  std::vector<std::string> argv;  // argv[0] a full path
  std::vector<std::string> env_remove;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::string cwd;  // the folder it starts in; empty: this process's own
};

class LoginChild {
 public:
  using LineHandler = std::function<void(std::string_view line)>;

  // Starts the child with piped standard input, output and error. Each
  // line of either output stream (line end removed) goes to `on_line`,
  // called from the reader threads until the streams close.
  static std::expected<std::unique_ptr<LoginChild>, std::string> start(const LoginCommand& command, LineHandler on_line);

  LoginChild(const LoginChild&) = delete;
  LoginChild& operator=(const LoginChild&) = delete;
  ~LoginChild();

  pid_t pid() const { return pid_; }
  bool has_stdin() const { return stdin_fd_ >= 0; }
  // Writes every byte to standard input.
  std::expected<void, std::string> write_stdin(std::string_view bytes);
  void close_stdin();
  // True once the child has exited (reaped) within `limit`.
  bool wait_exit(std::chrono::milliseconds limit);
  // Kills the process group and reaps the child.
  void kill_and_wait();

 private:
  LoginChild() = default;
  void read_loop(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  LineHandler on_line_;
  std::atomic<bool> stop_{false};
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace claude_login
