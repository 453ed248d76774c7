#pragma once
// A child process that is meant to outlive the call that starts it (a
// keep-awake holder, a relaunch): started with inherited standard streams
// and no deadline. The handle can ask whether it still runs, and kill and
// reap it. A child started with a lifeline reads, on its standard input,
// a pipe whose only writing end this process holds: however this process
// ends (a crash or SIGKILL included) the child reads end of file, so a
// child that waits for that never outlives it.
#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "tivra_base/process.hpp"

namespace tivra_base {

enum class ChildInput { Null, Lifeline };

class LongChild {
 public:
  LongChild() = default;
  LongChild(LongChild&& o) noexcept;
  LongChild& operator=(LongChild&& o) noexcept;
  LongChild(const LongChild&) = delete;
  LongChild& operator=(const LongChild&) = delete;
  // A child still held is killed and reaped, never left as a zombie.
  ~LongChild();

  pid_t pid() const { return pid_; }
  bool held() const { return pid_ > 0; }
  // False once the child has exited (it is then reaped) or when its state
  // cannot be read.
  bool running();
  // SIGKILL, then wait for it; errors of either step are ignored.
  void kill_and_wait();

 private:
  friend std::expected<LongChild, ProcessError> spawn_long_child(const std::vector<std::string>& argv,
                                                                 ChildInput input);
  LongChild(pid_t pid, int lifeline) : pid_(pid), lifeline_(lifeline) {}
  void close_lifeline();
  pid_t pid_ = -1;
  int lifeline_ = -1;  // the writing end of the child's standard input, when it has one
};

// argv[0] is looked up on PATH when it has no '/'. Standard input is
// /dev/null, or the lifeline pipe; output and error are inherited. Like
// every child of the runner, it starts with no signal blocked and every
// signal at its default.
std::expected<LongChild, ProcessError> spawn_long_child(const std::vector<std::string>& argv,
                                                        ChildInput input = ChildInput::Null);

// Where a detached program's output and error go: this process's own
// streams (a relaunch of this program), or /dev/null for a program that
// may start one of the user's and live as long as it (a browser), which
// must not write into this process's log.
enum class DetachedOutput { Inherited, Discarded };

// Starts a program and forgets it: a short-lived intermediate child is
// reaped at once, so the program never becomes this process's zombie. It
// runs in a session of its own, with standard input from /dev/null, output
// and error as `output` says, none of this process's other descriptors, no
// signal blocked and every signal at its default, and this process's
// environment with `extra_env` (name, value) set on top.
std::expected<void, ProcessError> spawn_detached(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& extra_env = {},
    DetachedOutput output = DetachedOutput::Inherited);

namespace detail {
// `spawn_detached` with the intermediate child's fork of the program's
// process made by `second_fork` (the system's fork; tests make it fail).
using DetachedFork = pid_t (*)();
std::expected<void, ProcessError> spawn_detached_with(DetachedFork second_fork, const std::vector<std::string>& argv,
                                                      const std::vector<std::pair<std::string, std::string>>& extra_env,
                                                      DetachedOutput output);
}  // namespace detail

}  // namespace tivra_base
