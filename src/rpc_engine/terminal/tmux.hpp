#pragma once
// Every terminal feature goes through this layer: which tmux runs, the
// private socket every command names, the session name, and one tmux
// command as a child process with a 4 s deadline.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/rpc_error.hpp"

namespace rpc_engine::terminal {

inline constexpr std::chrono::seconds kTmuxDeadline{4};
// sun_path holds 108 bytes including the terminating NUL.
inline constexpr std::size_t kMaxSocketPathBytes = 107;

// A finished child: exit code (none when a signal ended it), both outputs.
struct CommandOutput {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  bool success() const { return exit_code && *exit_code == 0; }
  // The outputs as UTF-8 text, invalid sequences replaced.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // The same, trimmed of white space.
  std::string stdout_trimmed() const;
  std::string stderr_trimmed() const;
};

// The tmux program: TIVRA_TMUX_BIN when set and not empty (the seam tests
// use), else the first fixed candidate that is a file, else the managed
// tmux when one is installed and runs, else "tmux" (looked up on PATH).
std::string tmux_bin();
// Where the managed tmux comes from; none by default. Installed at
// start-up by the code that manages the bundled tmux.
using ManagedTmuxLookup = std::function<std::optional<std::string>()>;
void set_managed_tmux_lookup(ManagedTmuxLookup lookup);

// TIVRA_TMUX_SOCKET when set and not empty, else the application data
// folder's "tmux.sock"; a path too long for a unix socket is replaced by
// fit_socket_path's stand-in.
std::filesystem::path tmux_socket_path_uncached();
// A path of at most 107 bytes is returned unchanged. A longer one becomes
// /tmp/tivra-tmux-<uid>/<hash of the path>.sock: the same long path always
// gives the same stand-in, so a restarted program finds its server again.
std::filesystem::path fit_socket_path(const std::filesystem::path& path);
// "-S" and the socket path; creates the socket's parent folder.
std::vector<std::string> tmux_socket_args();
// TIVRA_TMUX_SESSION trimmed, else "mobile".
std::string session();

// "session:index".
std::string window_target(std::string_view session_name, std::int64_t index);

// Runs tmux with the socket arguments then `args`. A non-zero exit is not
// an error here; failing to start ("tmux spawn failed: …") or the deadline
// ("tmux timeout") is (RpcError::internal).
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> run_tmux(std::vector<std::string> args);
// The same, blocking the calling thread (for code on the blocking pool).
std::expected<CommandOutput, RpcError> run_tmux_blocking(const std::vector<std::string>& args);
// How a tmux call that could not run at all is answered: RpcError::internal(why).
std::expected<CommandOutput, RpcError> tmux_failure(std::string why);

// Runs `program` with exactly `args` (no socket arguments, no environment
// change) under the 4 s deadline; nothing when it did not start or finish.
boost::asio::awaitable<std::optional<CommandOutput>> run_bin_bounded(std::string program,
                                                                     std::vector<std::string> args);
std::optional<CommandOutput> run_bin_bounded_blocking(const std::string& program, const std::vector<std::string>& args);

enum class SessionPresence { Yes, No, Failed };
boost::asio::awaitable<SessionPresence> has_session(std::string session_name);

// The tmux id ("@N") of a window, by target ("@N", "session:index"), or
// nothing on any failure.
boost::asio::awaitable<std::optional<std::string>> resolve_window_id(std::string target);
boost::asio::awaitable<std::optional<std::string>> resolve_window_id(std::string session_name, std::int64_t index);

// Creates the session when it does not exist. Fast path: one "has-session"
// and no lock.
boost::asio::awaitable<std::expected<void, RpcError>> ensure_session();
// The locked part (the caller holds the session guard): true when this call
// created the session and seeded its first tab.
boost::asio::awaitable<std::expected<bool, RpcError>> ensure_session_inner();

// Text helpers, pure.
// A signed 64-bit decimal: one optional leading sign, then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text);
// The first line whose trimmed text parses as an index.
std::optional<std::int64_t> first_window_index(std::string_view listing);
bool is_duplicate_session_error(std::string_view stderr_text);
// "@N" from output trimmed, else nothing.
std::optional<std::string> window_id_from_output(std::string_view out);

// A window that "new-window"/"new-session" just made, read from
// "-P -F #{window_index}\t#{window_id}".
struct NewWindow {
  std::int64_t index = 0;
  std::string id;
};
inline constexpr const char* kNewWindowFormat = "#{window_index}\t#{window_id}";
std::optional<NewWindow> parse_new_window(std::string_view out);

}  // namespace rpc_engine::terminal
