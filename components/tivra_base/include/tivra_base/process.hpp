#pragma once
// The one way this system starts a child process: explicit argv, a trimmed
// environment, stdin from /dev/null (or given bytes), both output pipes
// drained together with byte caps, its own process group, and a deadline
// after which the whole group is killed and reaped.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivra_base {

// The failure of a start once this process has begun to stop
// (end_child_groups, tivra_base/child_groups.hpp): nothing new starts then.
inline constexpr std::string_view kStoppingText = "not started: the program is stopping";
inline constexpr std::string_view kMissingProgramText = "No such file or directory (os error 2)";

struct ProcessError {
  std::string text;
  // The start was refused because this process is stopping: it says
  // nothing of the program, which may well be there and work. Callers
  // that report failures report none for it.
  bool program_stopping = false;
  // The program is not there to start: its absence is the answer, unlike
  // a start that failed for want of a resource (which may well succeed a
  // moment later).
  bool program_missing = false;
  const std::string& message() const { return text; }
  static ProcessError stopping() { return ProcessError{std::string(kStoppingText), true}; }
  static ProcessError missing() { return ProcessError{std::string(kMissingProgramText), false, true}; }
};

struct ProcessSpec {
  std::vector<std::string> argv;                               // argv[0] is the program (path or name found on PATH)
  std::vector<std::string> env_remove;                         // names dropped from the inherited environment
  std::vector<std::pair<std::string, std::string>> env_set;    // added or replaced after the removals
  bool clear_env = false;                                      // start from an empty environment instead
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> stdin_bytes;                      // none: /dev/null
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  std::size_t stdout_cap = 4 * 1024 * 1024;                    // bytes kept; the rest is read and dropped
  std::size_t stderr_cap = 1024 * 1024;
  // Keep the last stdout_cap bytes of standard output instead of the first
  // (for callers that summarise a run by its final lines).
  bool keep_stdout_tail = false;
  // After the child exits, how long to keep reading from a pipe that a
  // grandchild still holds open before giving up on it.
  std::chrono::milliseconds drain_after_exit{std::chrono::milliseconds(500)};
  // Called on the calling thread with each chunk as it is read (before the
  // caps apply), for callers that stream a child's progress; false is
  // standard output, true standard error.
  std::function<void(bool from_stderr, std::string_view bytes)> on_output;
  // The caller waits for this child before its own call returns, and its
  // deadline is short (at most kShortChildDeadline): a quick query such as
  // a tab lookup. It still leads its own group, keeps its deadline and caps
  // and ends at a deliberate stop, but no guard process is forked or told
  // of it (tivra_base/child_groups.hpp): should the caller be killed
  // outright, such a child is left to end on its own, as a quick query soon
  // does. A longer deadline keeps the guard whatever this says; a child
  // that may outlive the call (a reviewer, a card writer, a long git run)
  // never sets it.
  bool short_and_waited = false;
};

inline constexpr std::chrono::milliseconds kShortChildDeadline{std::chrono::seconds(5)};

struct ProcessResult {
  std::optional<int> exit_code;   // set when the child exited
  std::optional<int> signal;      // set when a signal ended it
  bool timed_out = false;         // the deadline passed and the group was killed
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  // It did not succeed and this process began to stop while it ran: the
  // stop ended it (or may have), so its outcome says nothing of the
  // program either.
  bool ended_by_stop = false;
  // Reading a stream failed before its end, so some of what the child wrote
  // there may be missing: its answer is not whole, whatever its status.
  bool output_lost = false;

  bool success() const { return exit_code && *exit_code == 0 && !timed_out && !output_lost; }
  // "exit status: N" or "signal: N (SIGNAME)".
  std::string status_text() const;
};

// Runs the child to completion (or its deadline). Fails only when the
// process cannot be started (program missing, pipe or spawn failure, the
// program stopping). A child that exits in time is read whole: its streams
// to their end, or for drain_after_exit where a grandchild holds one open.
std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& proc);

// A child that was started and is not yet waited for, so its caller can do
// other work while it runs. Its deadline is its own, counted from its
// start, never from the wait: a child found exited when the wait looks is
// read whole however late that is, and one still running past its deadline
// is killed as timed out at once. Until the wait nothing reads its streams
// or writes its standard input, so a child meant to be waited for late
// writes less than a pipe holds (64 KiB on Linux) and reads nothing: more
// would leave it waiting on its caller. Dropped without a wait, it is
// killed with its group and reaped: no child outlives its owner. Every
// child's group also ends with this process (tivra_base/child_groups.hpp).
class RunningProcess {
 public:
  RunningProcess(RunningProcess&&) noexcept;
  RunningProcess& operator=(RunningProcess&&) noexcept;
  ~RunningProcess();

  // Drains its output within the caps and waits for its exit (or its
  // deadline), as run_process does. Only the first call waits; later ones
  // give an empty result.
  ProcessResult wait();

 private:
  struct State;
  friend std::expected<RunningProcess, ProcessError> start_process(ProcessSpec proc);
  explicit RunningProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts the child and returns at once; the same failures as run_process.
std::expected<RunningProcess, ProcessError> start_process(ProcessSpec proc);

// The run's outcome is the program stopping's, not the child's: its start
// was refused, or the stop ended it.
bool ended_by_stop(const std::expected<ProcessResult, ProcessError>& ran);

// One write(2) to a pipe whose reader may already be gone. A closed reader
// gives -1 with errno EPIPE instead of a SIGPIPE that would end the whole
// process (MSG_NOSIGNAL covers sockets only). Any other outcome is the
// plain write's, errno included.
long write_to_pipe(int fd, std::string_view bytes);

// Searches the absolute folders of the given PATH-style list (default: the
// PATH variable) for an executable regular file with that name; empty and
// relative entries are passed over. A name containing '/' is taken as a
// path and returned when it is executable.
std::optional<std::filesystem::path> find_program(const std::string& name,
                                                  std::optional<std::string> path_list = std::nullopt);

}  // namespace tivra_base
