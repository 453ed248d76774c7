#pragma once
// One running desktop program per user: the first launch holds an exclusive
// lock on a file and listens on a local socket beside it; a later launch
// finds the lock taken, asks the running one (over the socket) to bring its
// window forward, or, from a terminal, for a fresh pairing code, and ends.
// Works without any session bus. Each side of the socket asks whose the
// other end is and deals only with the user's own.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace window {

struct InstanceError {
  std::string text;
  const std::string& message() const { return text; }
};

class InstanceGuard;

enum class InstanceRole {
  First,   // this process holds the lock; `guard` keeps it
  Second,  // another instance runs; it was handed the launch
};

// What a later launch asks of the running instance.
enum class HandOverAsk {
  Focus,        // bring its window forward
  // A fresh pairing code for the terminal the later launch runs in. One
  // with a window brings it forward instead: its pairing screen shows the
  // code, and a new one would silently void the code shown there.
  PairingCode,
};

// The hand-over's outcome texts (InstanceClaim::detail).
inline constexpr std::string_view kHandOverFocused = "focused";
inline constexpr std::string_view kHandOverPairingCode = "made a pairing code";
inline constexpr std::string_view kHandOverStarting = "still starting";
inline constexpr std::string_view kHandOverNoPairingCode = "no pairing code: ";

struct InstanceClaim {
  InstanceRole role = InstanceRole::First;
  std::unique_ptr<InstanceGuard> guard;  // only for First
  // For Second: how the hand-over went, one of the texts above ("no
  // pairing code: " followed by why) or what kept it from happening.
  std::string detail;
  // For Second, asked for a pairing code: the link of the fresh pairing.
  std::optional<std::string> pairing_link;
};

// The running instance's answer to a later launch that asked for a pairing
// code: the link of a fresh pairing, or why there is none.
using PairingCodeHandler = std::function<std::expected<std::string, std::string>()>;

class InstanceGuard {
 public:
  // Claims the instance lock in `dir` (created 0700 when missing). A lock
  // or socket path holding something other than ours (a symbolic link, an
  // empty folder, a crashed instance's socket) is replaced without being
  // followed; what cannot be replaced is an error naming the path, and the
  // caller must not run unguarded. An abstract socket name (a folder path
  // too long for a socket path) that another process holds costs only the
  // hand-over: the guard holds the lock and has no listener.
  // A later launch asks the running one for `ask`.
  static std::expected<InstanceClaim, InstanceError> claim(const std::filesystem::path& dir,
                                                           HandOverAsk ask = HandOverAsk::Focus);
  ~InstanceGuard();

  // What the listener does, on its own thread, each time a later launch
  // hands over; nullptr for nothing. The guard is claimed before the
  // application exists: a hand-over that arrives while there is no
  // handler is acknowledged at once and run when the handler is set.
  void on_second_launch(std::function<void()> handler);
  // What answers a later launch that asks for a pairing code (on the same
  // thread); nullptr for none: such a launch is then treated as one that
  // asks to bring the window forward.
  void on_pairing_code_request(PairingCodeHandler handler);
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  InstanceGuard() = default;
  void listen_loop();
  // The answer line to one request line.
  std::string answer(std::string_view request);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;  // empty when the socket is abstract
  std::mutex handler_mutex_;
  std::function<void()> on_second_launch_;
  PairingCodeHandler on_pairing_code_request_;
  bool hand_over_waiting_ = false;
  std::thread listener_;
};

}  // namespace window
