#include "tivra_base/child_spawn.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

// glibc 2.34 can close every descriptor from a number up as a spawn step.
#if defined(__GLIBC__) && !defined(__APPLE__)
#if __GLIBC_PREREQ(2, 34)
#define TIVRA_SPAWN_HAS_CLOSEFROM 1
#endif
#endif

namespace tivra_base {
namespace {

// The slots above the standard streams that were given, in order.
void note_slot(std::vector<int>& slots, int slot) {
  if (slot > 2 && !std::binary_search(slots.begin(), slots.end(), slot))
    slots.insert(std::upper_bound(slots.begin(), slots.end(), slot), slot);
}

#if !defined(__APPLE__) && !defined(TIVRA_SPAWN_HAS_CLOSEFROM)
// Without a close-from step: every descriptor open now, from /proc.
std::vector<int> open_descriptors_now() {
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (err == std::errc{} && end == name.data() + name.size()) fds.push_back(fd);
  }
  return fds;
}
#endif

}  // namespace

ChildSpawn::ChildSpawn() {
  error_ = ::posix_spawn_file_actions_init(&actions_);
  if (int rc = ::posix_spawnattr_init(&attr_); rc != 0 && error_ == 0) error_ = rc;
}

ChildSpawn::~ChildSpawn() {
  ::posix_spawnattr_destroy(&attr_);
  ::posix_spawn_file_actions_destroy(&actions_);
}

void ChildSpawn::give(int fd, int slot) {
  if (error_ == 0) error_ = ::posix_spawn_file_actions_adddup2(&actions_, fd, slot);
  note_slot(slots_, slot);
}

void ChildSpawn::keep(int slot) {
#ifdef __APPLE__
  // Close-on-exec is the default there: a slot kept is named.
  if (error_ == 0) error_ = ::posix_spawn_file_actions_addinherit_np(&actions_, slot);
#endif
  note_slot(slots_, slot);
}

void ChildSpawn::null_on(int slot, int flags) {
  if (error_ == 0) error_ = ::posix_spawn_file_actions_addopen(&actions_, slot, "/dev/null", flags, 0);
  note_slot(slots_, slot);
}

void ChildSpawn::chdir_to(const std::string& folder) {
  if (error_ == 0) error_ = ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
}

void ChildSpawn::own_group() {
  flags_ |= POSIX_SPAWN_SETPGROUP;
  if (error_ == 0) error_ = ::posix_spawnattr_setpgroup(&attr_, 0);
}

void ChildSpawn::plain_signals() {
  flags_ |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // Every disposition back to its default, not only SIGPIPE (ignored by
  // GLib): a signal this program was started ignoring (nohup's SIGHUP) is
  // no choice of the child's either. Handlers reset at exec by themselves.
  sigset_t default_signals;
  sigfillset(&default_signals);
  if (error_ == 0) error_ = ::posix_spawnattr_setsigmask(&attr_, &no_signals);
  if (error_ == 0) error_ = ::posix_spawnattr_setsigdefault(&attr_, &default_signals);
}

std::expected<pid_t, int> ChildSpawn::spawn(const std::string& program, char* const argv[], char* const envp[],
                                           bool search_path) {
  short flags = flags_;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  // The numbers between the standard streams and the highest slot given
  // that were not given, then everything above that slot.
  const int above = slots_.empty() ? 3 : slots_.back() + 1;
  for (int fd = 3; fd < above && error_ == 0; ++fd)
    if (!std::binary_search(slots_.begin(), slots_.end(), fd))
      error_ = ::posix_spawn_file_actions_addclose(&actions_, fd);
#ifdef TIVRA_SPAWN_HAS_CLOSEFROM
  if (error_ == 0) error_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, above);
#else
  for (int fd : open_descriptors_now())
    if (fd >= above && error_ == 0) error_ = ::posix_spawn_file_actions_addclose(&actions_, fd);
#endif
#endif
  if (error_ == 0) error_ = ::posix_spawnattr_setflags(&attr_, flags);
  if (error_ != 0) return std::unexpected(error_);
  pid_t pid = -1;
  const int rc = search_path ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv, envp)
                             : ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv, envp);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace tivra_base
