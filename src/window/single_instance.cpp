#include "window/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_peer_owner/peer_owner.hpp"

namespace window {
namespace {

constexpr std::string_view LOCK_NAME = "tivra-desktop.lock";
constexpr std::string_view SOCKET_NAME = "tivra-desktop.sock";
// One request line, one answer line.
constexpr std::string_view FOCUS_REQUEST = "focus\n";
constexpr std::string_view FOCUS_ACK = "ok\n";
constexpr std::string_view PAIRING_CODE_REQUEST = "pair-code\n";
constexpr std::string_view PAIRING_CODE_ANSWER = "pair-code ";        // + the link
constexpr std::string_view NO_PAIRING_CODE_ANSWER = "no-pair-code ";  // + why
constexpr std::string_view STARTING_ANSWER = "starting\n";
// Far above a pairing link's length; the request lines are short.
constexpr std::size_t kAnswerCap = 4096;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

InstanceError os_error(std::string_view what, const std::filesystem::path& path) {
  return InstanceError{std::string(what) + " " + path.string() + ": " + tivra_base::errno_text(errno)};
}

// Removes what is at `path` without following it; a folder only when empty
// (what is inside one is not ours to judge).
std::expected<void, InstanceError> remove_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? std::expected<void, InstanceError>{} : std::unexpected(os_error("stat", path));
  const bool folder = S_ISDIR(st.st_mode);
  if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0 || errno == ENOENT) {
    tivra_base::logf("[tivra] single-instance guard: replaced {} (it was {})", path.string(),
                     folder                    ? "a folder"
                     : S_ISLNK(st.st_mode)     ? "a symbolic link"
                     : S_ISSOCK(st.st_mode)    ? "a socket left behind"
                                               : "a file");
    return {};
  }
  if (folder && (errno == ENOTEMPTY || errno == EEXIST))
    return std::unexpected(InstanceError{path.string() + " is a folder with files in it"});
  return std::unexpected(os_error("remove", path));
}

// Something other than a regular file where the lock file belongs. Launches
// that meet it at the same moment take turns under a lock on the folder, and
// only an entry that is still not a regular file is removed, so none of them
// removes the lock file another has just made and locked.
std::expected<void, InstanceError> replace_odd_lock_entry(const std::filesystem::path& dir,
                                                          const std::filesystem::path& lock_path) {
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) return std::unexpected(os_error("open", dir));
  while (::flock(folder.fd, LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(os_error("lock", dir));
  // Nothing there means another launch removed the entry and someone may
  // be creating the lock file right now: removing what appears there next
  // would take a held lock file away and let a second instance start.
  struct stat st {};
  if (::lstat(lock_path.c_str(), &st) != 0)
    return errno == ENOENT ? std::expected<void, InstanceError>{} : std::unexpected(os_error("stat", lock_path));
  if (S_ISREG(st.st_mode)) return {};
  return remove_entry(lock_path);
}

// Opens the lock file, creating it when missing; never through a link.
std::expected<Fd, InstanceError> open_lock_file(const std::filesystem::path& dir,
                                                const std::filesystem::path& lock_path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_NONBLOCK: a pipe left at the path must not hold the start up.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (lock.fd >= 0) {
      struct stat st {};
      if (::fstat(lock.fd, &st) != 0) return std::unexpected(os_error("stat", lock_path));
      if (S_ISREG(st.st_mode)) return lock;
    } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EOPNOTSUPP) {
      return std::unexpected(os_error("open", lock_path));
    }
    if (auto replaced = replace_odd_lock_entry(dir, lock_path); !replaced) return std::unexpected(replaced.error());
  }
  return std::unexpected(InstanceError{lock_path.string() + " keeps turning into something other than a file"});
}

// A path socket in the private folder when it fits; otherwise an abstract
// name derived from that folder.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  bool abstract = false;
};

SocketAddress socket_address(const std::filesystem::path& socket_path) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  std::string p = socket_path.string();
  if (p.size() < sizeof(a.addr.sun_path)) {
    std::memcpy(a.addr.sun_path, p.data(), p.size());
    a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    return a;
  }
  std::string name = "tivra-desktop-" + tivra_base::sha256_hex(p).substr(0, 32);
  a.addr.sun_path[0] = '\0';
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  a.abstract = true;
  return a;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until a line feed, `cap` bytes or the deadline.
std::string read_line(int fd, std::chrono::milliseconds deadline, std::size_t cap = 64) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + deadline;
  while (got.size() < cap && got.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

struct HandOverOutcome {
  std::string detail;
  std::optional<std::string> pairing_link;
};

constexpr std::string_view NOT_CONFIRMED = "the running instance did not confirm";

// What one whole answer line says.
HandOverOutcome read_hand_over_answer(std::string_view request, std::string_view answer) {
  HandOverOutcome unconfirmed{std::string(NOT_CONFIRMED), std::nullopt};
  if (answer.empty() || answer.find('\n') != answer.size() - 1) return unconfirmed;
  if (answer == FOCUS_ACK) return {std::string(kHandOverFocused), std::nullopt};
  if (request != PAIRING_CODE_REQUEST) return unconfirmed;
  if (answer == STARTING_ANSWER) return {std::string(kHandOverStarting), std::nullopt};
  answer.remove_suffix(1);
  if (answer.starts_with(PAIRING_CODE_ANSWER) && answer.size() > PAIRING_CODE_ANSWER.size())
    return {std::string(kHandOverPairingCode), std::string(answer.substr(PAIRING_CODE_ANSWER.size()))};
  if (answer.starts_with(NO_PAIRING_CODE_ANSWER))
    return {std::string(kHandOverNoPairingCode) + std::string(answer.substr(NO_PAIRING_CODE_ANSWER.size())),
            std::nullopt};
  return unconfirmed;
}

// The later launch: one request to the running instance. The first
// instance may still be between taking the lock and listening, so a
// refused connection is retried for a short while. What answers must be
// the user's own: an abstract name can be taken by anyone, and a pairing
// link from someone else would pair the phone with their computer.
HandOverOutcome hand_over_exchange(const SocketAddress& address, std::string_view request) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::string last_error = "no answer";
  while (std::chrono::steady_clock::now() < until) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return {"socket: " + tivra_base::errno_text(errno), std::nullopt};
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0) {
      if (auto owner = tivra_peer_owner::check_peer_is_owner(s.fd); !owner)
        return {"the hand-over socket is not this user's: " + owner.error().message(), std::nullopt};
      if (!write_all(s.fd, request)) return {"send: " + tivra_base::errno_text(errno), std::nullopt};
      // Making a pairing code reads the pairing and draws the code.
      const auto wait = request == PAIRING_CODE_REQUEST ? std::chrono::seconds(5) : std::chrono::seconds(2);
      return read_hand_over_answer(request, read_line(s.fd, wait, kAnswerCap));
    }
    last_error = "connect: " + tivra_base::errno_text(errno);
    ::usleep(50 * 1000);
  }
  return {last_error, std::nullopt};
}

HandOverOutcome hand_over(const SocketAddress& address, HandOverAsk ask) {
  if (ask == HandOverAsk::Focus) return hand_over_exchange(address, FOCUS_REQUEST);
  HandOverOutcome outcome = hand_over_exchange(address, PAIRING_CODE_REQUEST);
  // An instance of an earlier version closes on a request it does not
  // know: it is asked to show its window, as it understands.
  if (outcome.detail == NOT_CONFIRMED) outcome = hand_over_exchange(address, FOCUS_REQUEST);
  return outcome;
}

// The listening socket of the instance holding the lock. Whatever is at
// the socket path is a crashed instance's socket or something else in the
// way. An abstract name is shared by every user of the machine: one that is
// taken while we hold the lock is not ours (ours goes with its process),
// and anyone can take it on purpose. The lock alone keeps this the only
// instance, so then there is no listener (fd -1): later launches still end,
// they just cannot bring this window forward.
std::expected<Fd, InstanceError> open_listener(const SocketAddress& address, const std::filesystem::path& socket_path) {
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return std::unexpected(os_error("socket", socket_path));
  if (!address.abstract) {
    if (auto cleared = remove_entry(socket_path); !cleared) return std::unexpected(cleared.error());
  }
  if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&address.addr), address.len) != 0) {
    if (!address.abstract || errno != EADDRINUSE) return std::unexpected(os_error("bind", socket_path));
    tivra_base::log_line(
        "[tivra] single-instance guard: the hand-over name is taken by another process; this instance runs under "
        "its lock, but later launches cannot bring its window forward");
    return Fd();
  }
  if (!address.abstract) ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.fd, 8) != 0) return std::unexpected(os_error("listen", socket_path));
  return listener;
}

}  // namespace

std::expected<InstanceClaim, InstanceError> InstanceGuard::claim(const std::filesystem::path& dir, HandOverAsk ask) {
  if (auto made = tivra_base::ensure_private_dir(dir); !made) return std::unexpected(InstanceError{made.error().text});
  std::filesystem::path lock_path = dir / LOCK_NAME;
  std::filesystem::path socket_path = dir / SOCKET_NAME;
  SocketAddress address = socket_address(socket_path);

  auto lock = open_lock_file(dir, lock_path);
  if (!lock) return std::unexpected(lock.error());
  if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(os_error("lock", lock_path));
    HandOverOutcome outcome = hand_over(address, ask);
    InstanceClaim second;
    second.role = InstanceRole::Second;
    second.detail = std::move(outcome.detail);
    second.pairing_link = std::move(outcome.pairing_link);
    return second;
  }

  auto listener = open_listener(address, socket_path);
  if (!listener) return std::unexpected(listener.error());

  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  if (::pipe2(guard->stop_pipe_, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe", socket_path));
  guard->lock_fd_ = lock->release();
  guard->listen_fd_ = listener->release();
  guard->lock_path_ = lock_path;
  guard->socket_path_ = address.abstract ? std::filesystem::path() : socket_path;
  if (guard->listen_fd_ >= 0) guard->listener_ = std::thread([g = guard.get()] { g->listen_loop(); });

  InstanceClaim first;
  first.role = InstanceRole::First;
  first.guard = std::move(guard);
  return first;
}

void InstanceGuard::on_second_launch(std::function<void()> handler) {
  bool run_now = false;
  {
    std::lock_guard lock(handler_mutex_);
    on_second_launch_ = handler;
    run_now = handler && std::exchange(hand_over_waiting_, false);
  }
  if (run_now) handler();
}

void InstanceGuard::on_pairing_code_request(PairingCodeHandler handler) {
  std::lock_guard lock(handler_mutex_);
  on_pairing_code_request_ = std::move(handler);
}

std::string InstanceGuard::answer(std::string_view request) {
  std::function<void()> focus;
  PairingCodeHandler pairing_code;
  bool starting = false;
  {
    std::lock_guard lock(handler_mutex_);
    if (request == PAIRING_CODE_REQUEST && on_pairing_code_request_) {
      pairing_code = on_pairing_code_request_;
    } else if (on_second_launch_) {
      focus = on_second_launch_;
    } else {
      hand_over_waiting_ = true;
      starting = request == PAIRING_CODE_REQUEST;
    }
  }
  // The hand-over runs on this start-up thread: what it throws is logged
  // and the guard keeps listening.
  if (pairing_code) {
    std::expected<std::string, std::string> made = std::unexpected(std::string("it ended by an exception"));
    tivra_base::run_guarded("pairing-code hand-over", [&] { made = pairing_code(); });
    // One line each way: a line feed inside would end the answer early.
    auto one_line = [](std::string text) {
      std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
      return text;
    };
    if (made) return std::string(PAIRING_CODE_ANSWER) + one_line(*made) + "\n";
    return std::string(NO_PAIRING_CODE_ANSWER) + one_line(made.error()) + "\n";
  }
  if (focus) tivra_base::run_guarded("second-launch hand-over", focus);
  return std::string(starting ? STARTING_ANSWER : FOCUS_ACK);
}

void InstanceGuard::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0) continue;
    // Only this user's own launches may hand over.
    if (!tivra_peer_owner::check_peer_is_owner(conn.fd)) continue;
    const std::string request = read_line(conn.fd, std::chrono::seconds(1));
    if (request != FOCUS_REQUEST && request != PAIRING_CODE_REQUEST) continue;
    (void)write_all(conn.fd, answer(request));
  }
}

InstanceGuard::~InstanceGuard() {
  if (stop_pipe_[1] >= 0) {
    char b = 1;
    (void)!::write(stop_pipe_[1], &b, 1);
  }
  if (listener_.joinable()) listener_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace window
