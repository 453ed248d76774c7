#pragma once
// One running desktop program per user: the first launch holds an exclusive
// lock on a file and listens on a local socket beside it; a later launch
// finds the lock taken, asks the running one (over the socket) to bring its
// window forward, and ends. Works without any session bus.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace window {

struct InstanceError {
  std::string text;
  const std::string& message() const { return text; }
};

class InstanceGuard;

enum class InstanceRole {
  First,   // this process holds the lock; `guard` keeps it
  Second,  // another instance runs; it was asked to show its window
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::First;
  std::unique_ptr<InstanceGuard> guard;  // only for First
  std::string detail;                    // for Second: how the hand-over went
};

class InstanceGuard {
 public:
  // Claims the instance lock in `dir` (created 0700 when missing). The
  // first process gets a guard whose listener calls `on_second_launch`, on
  // the listener's own thread, each time a later launch hands over.
  static std::expected<InstanceClaim, InstanceError> claim(const std::filesystem::path& dir,
                                                           std::function<void()> on_second_launch);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  InstanceGuard() = default;
  void listen_loop();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;  // empty when the socket is abstract
  std::function<void()> on_second_launch_;
  std::thread listener_;
};

}  // namespace window
