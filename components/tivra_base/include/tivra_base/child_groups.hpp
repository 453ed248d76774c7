#pragma once
// Every child the runner starts leads a process group of its own, and
// every such group ends with this process:
//
// - at a deliberate stop, end_child_groups() asks each group to end
//   (SIGTERM), gives it a short grace and then kills what is left;
// - however this process ends (a crash, SIGKILL), a guard process ends
//   them. The guard is forked once, on the first child, and reads a pipe
//   whose only writing end this process holds: the pipe tells it each group
//   that starts and each one that is reaped, and its end of file tells it
//   that this process is gone. It then ends the groups it was told of that
//   are still led by the very process that was started (same process id,
//   same start time), so a number the system has since handed to another
//   program is never signalled.
//
// A child its caller says is short and waited for (a quick query under a
// small deadline, ProcessSpec::short_and_waited) is listed for the stop
// alone: the guard is neither forked nor told of it, since it cannot
// outlive the call that waits for it by more than its own short run.
//
// A leader is taken off the list before it is reaped, and the list is
// signalled under the same lock, so a group is never signalled after its
// number could have been reused. Processes started outside the runner
// (the keep-awake holder, a detached relaunch, the browser opener, the
// user's own programs) are never on the list.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace tivra_base {

// The wait status of a reaped child; `known` is false when something else
// in this process reaped it first (a SIGCHLD handler or SIG_IGN).
struct ReapedChild {
  bool known = true;
  int status = 0;
};

// Puts a child that was just started in a group of its own (the group's id
// is its process id) on the list; `guarded` also tells the guard, forking
// it on the first such child. False once end_child_groups has begun: the
// caller must then kill and reap the child itself, since nothing will end
// it later.
bool track_child_group(pid_t leader, bool guarded = true);

// Without blocking: nothing while the child runs; once it has exited, it
// is taken off the list and reaped. Also for a child that is not on the
// list.
std::optional<ReapedChild> reap_child_if_exited(pid_t leader);

// Blocks until the child exits, then does as reap_child_if_exited.
ReapedChild reap_child(pid_t leader);

// Ends every group on the list: SIGTERM to each, up to `grace` for their
// leaders to be reaped by those who wait for them, then SIGKILL to the
// groups still listed, and a last short wait for their reaping. From the
// first call on no new child starts (track_child_group refuses). Returns
// how many groups were asked to end.
std::size_t end_child_groups(std::chrono::milliseconds grace);

// True once end_child_groups has begun.
bool child_groups_stopping();

// How many groups are listed now (for tests and diagnostics).
std::size_t tracked_child_groups();

// The guard's process id, when one has been started by this process.
std::optional<pid_t> child_guard_pid();

}  // namespace tivra_base
