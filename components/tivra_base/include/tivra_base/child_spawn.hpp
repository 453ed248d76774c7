#pragma once
// How every program this system starts is exec'd: the child gets the
// descriptors the caller places on its slots (its standard streams, a
// lifeline) and nothing else this process has open. A descriptor opened
// without close-on-exec (by a library, or on another thread at the same
// moment) would otherwise live on in the child and in everything it
// starts: a tmux server would keep the card server's listening socket, and
// the relay connection, for as long as the user's tabs run.
#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace tivra_base {

class ChildSpawn {
 public:
  ChildSpawn();
  ~ChildSpawn();
  ChildSpawn(const ChildSpawn&) = delete;
  ChildSpawn& operator=(const ChildSpawn&) = delete;

  // `fd` becomes the child's descriptor `slot` (close-on-exec cleared on
  // the copy).
  void give(int fd, int slot);
  // The child's `slot` is this process's own (an inherited standard
  // stream).
  void keep(int slot);
  // The child's `slot` is /dev/null, opened with `flags`.
  void null_on(int slot, int flags);
  void chdir_to(const std::string& folder);
  // The child leads a process group of its own.
  void own_group();
  // The child starts with no signal blocked and every signal at its
  // default disposition, whatever the calling thread blocks or this
  // process ignores.
  void plain_signals();

  // Starts `program` (looked up on PATH when `search_path` and it has no
  // '/'), once per object. Every descriptor not placed on a slot is closed
  // in the child.
  // The error is the errno of the step that failed (ENOENT for a program
  // that is not there).
  std::expected<pid_t, int> spawn(const std::string& program, char* const argv[], char* const envp[],
                                  bool search_path = false);

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  short flags_ = 0;
  std::vector<int> slots_;  // the slots above 2 that were placed, ascending
  int error_ = 0;  // the first step that failed to be recorded
};

}  // namespace tivra_base
