#pragma once
// How long a tmux call may take. A call answers within kTmuxDeadline,
// except while the server comes up: the call that starts it returns only
// once the server has run the user's ~/.tmux.conf, which may take long (a
// plugin manager loading its plugins, a "run-shell" that waits, a loaded
// machine at login). Cut short there, the call never makes its session or
// tab, and every start would lose the same tab again. So the call that
// starts the server, and any call on the same socket while it runs, waits
// up to kTmuxStartLimit; every other call keeps the short deadline, so a
// server that hangs is still found out at once.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rpc_engine::terminal {

inline constexpr std::chrono::seconds kTmuxDeadline{4};
inline constexpr std::chrono::seconds kTmuxStartLimit{120};

// kTmuxDeadline, or TIVRA_TMUX_DEADLINE_MS where test settings are honoured.
std::chrono::milliseconds tmux_deadline();

// The command list `args` holds a command that starts a server when none
// runs ("new-session", "start-server").
bool starts_server(const std::vector<std::string>& args);
// A server accepts connections on the unix socket at `socket`: the test a
// tmux client makes before it starts one.
bool server_listening(const std::filesystem::path& socket);

// The starts under way, by socket path, for the life of the process.
class ServerStarts {
 public:
  // One call's allowance: its deadline, and (for the call that starts the
  // server) the mark that a start is under way, dropped with it.
  class Call {
   public:
    Call(ServerStarts* owner, std::string socket, std::chrono::milliseconds deadline);
    Call(Call&& other) noexcept;
    Call& operator=(Call&&) = delete;
    ~Call();
    std::chrono::milliseconds deadline() const { return deadline_; }

   private:
    ServerStarts* owner_;  // set only for the call that starts the server
    std::string socket_;
    std::chrono::milliseconds deadline_;
  };

  // The allowance of a call on `socket`; `starts` tells whether its
  // command list would start a server. The long wait is written to the
  // log once per start, with why.
  Call begin(const std::string& socket, bool starts);

 private:
  void end(const std::string& socket);
  std::mutex mu_;
  std::map<std::string, std::size_t> starting_;
};

ServerStarts& server_starts();

}  // namespace rpc_engine::terminal
