#pragma once
// One running desktop program per user: the first launch holds an exclusive
// lock on a file and listens on a local socket beside it; a later launch
// finds the lock taken, asks the running one (over the socket) to bring its
// window forward, and ends. Works without any session bus.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
  // Claims the instance lock in `dir` (created 0700 when missing). A lock
  // or socket path holding something other than ours (a symbolic link, an
  // empty folder, a crashed instance's socket) is replaced without being
  // followed; what cannot be replaced is an error naming the path, and the
  // caller must not run unguarded. An abstract socket name (a folder path
  // too long for a socket path) that another process holds costs only the
  // hand-over: the guard holds the lock and has no listener.
  static std::expected<InstanceClaim, InstanceError> claim(const std::filesystem::path& dir);
  ~InstanceGuard();

  // What the listener does, on its own thread, each time a later launch
  // hands over; nullptr for nothing. The guard is claimed before the
  // application exists: a hand-over that arrives while there is no
  // handler is acknowledged at once and run when the handler is set.
  void on_second_launch(std::function<void()> handler);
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
  std::mutex handler_mutex_;
  std::function<void()> on_second_launch_;
  bool hand_over_waiting_ = false;
  std::thread listener_;
};

}  // namespace window
