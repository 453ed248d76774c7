#pragma once
// The built desktop program started the way a user starts it: its own
// environment (the test's, with TMUX* and TIVRA_* dropped and the given
// changes applied), a working folder, stdin from /dev/null, stdout and
// stderr collected through a pipe, or a terminal of its own (a
// pseudo-terminal, raw: line feeds stay line feeds). Killed when the
// object ends. It carries the mark of
// the test's folder it works in, so the folder outlasts whatever it left
// running.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tivra_test/temp_dir.hpp"

namespace startup_test {

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

enum class StandardOutput { Pipe, Terminal };

class DesktopProcess {
 public:
  DesktopProcess(const tivra_test::TempDir& folder, const std::string& cwd, const EnvChanges& env,
                 const std::string& program = TIVRA_DESKTOP_BIN, StandardOutput output = StandardOutput::Pipe);
  ~DesktopProcess();
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  bool started() const { return pid_ > 0 || exited_; }
  // Everything it wrote so far (reads what is waiting first).
  const std::string& output();
  // False once it has ended by itself.
  bool alive();
  // Its exit code once it has ended by itself; none before, or when a
  // signal ended it.
  std::optional<int> exit_code() const { return exit_code_; }
  void kill();
  // Sends `signal` (while it runs) and leaves it to end by itself.
  void signal(int signal);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  std::optional<int> exit_code_;
  std::string output_;
};

int free_port();

// A file's text; empty when it cannot be read.
std::string read_text(const std::filesystem::path& p);

}  // namespace startup_test
