#include "rpc_engine/terminal/server_start.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"

namespace rpc_engine::terminal {

std::chrono::milliseconds tmux_deadline() {
  return tivra_base::test_setting_ms("TIVRA_TMUX_DEADLINE_MS").value_or(kTmuxDeadline);
}

bool starts_server(const std::vector<std::string>& args) {
  // A command's name is the list's first word or the word after a ";".
  bool at_command = true;
  for (const auto& word : args) {
    if (at_command && (word == "new-session" || word == "new" || word == "start-server" || word == "start"))
      return true;
    at_command = word == ";";
  }
  return false;
}

bool server_listening(const std::filesystem::path& socket) {
  const std::string path = socket.string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Non-blocking: a server that is there but hung stops accepting, and once
  // its queue is full a blocking connect would wait for it for ever.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A server that is there, even one that does not answer, takes the
  // connection (or has its queue full of them); a missing socket or one no
  // server holds any longer refuses.
  const bool listening =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 || errno == EAGAIN;
  ::close(fd);
  return listening;
}

ServerStarts::Call::Call(ServerStarts* owner, std::string socket, std::chrono::milliseconds deadline)
    : owner_(owner), socket_(std::move(socket)), deadline_(deadline) {}

ServerStarts::Call::Call(Call&& other) noexcept
    : owner_(other.owner_), socket_(std::move(other.socket_)), deadline_(other.deadline_) {
  other.owner_ = nullptr;
}

ServerStarts::Call::~Call() {
  if (owner_) owner_->end(socket_);
}

ServerStarts::Call ServerStarts::begin(const std::string& socket, bool starts) {
  {
    std::lock_guard guard(mu_);
    auto under_way = starting_.find(socket);
    if (under_way != starting_.end() && under_way->second > 0)
      return Call(nullptr, socket, kTmuxStartLimit);
  }
  if (!starts || server_listening(socket)) return Call(nullptr, socket, tmux_deadline());
  {
    std::lock_guard guard(mu_);
    ++starting_[socket];
  }
  tivra_base::logf("[tivra-relay] tmux: starting the server on {} — waiting up to {} s for it to come up (it runs the "
                   "user's ~/.tmux.conf first, which may take long)",
                   socket, kTmuxStartLimit.count());
  return Call(this, socket, kTmuxStartLimit);
}

void ServerStarts::end(const std::string& socket) {
  std::lock_guard guard(mu_);
  auto under_way = starting_.find(socket);
  if (under_way == starting_.end()) return;
  if (--under_way->second == 0) starting_.erase(under_way);
}

ServerStarts& server_starts() {
  static auto* starts = new ServerStarts();  // lives as long as the process
  return *starts;
}

}  // namespace rpc_engine::terminal
