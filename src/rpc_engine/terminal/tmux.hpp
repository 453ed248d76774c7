#pragma once
// Every terminal feature goes through this layer: which tmux runs, the
// private socket every command names, the session name, and one tmux
// command as a child process with a 4 s deadline.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/rpc_error.hpp"

namespace rpc_engine::terminal {

inline constexpr std::chrono::seconds kTmuxDeadline{4};

// A finished child: exit code (none when a signal ended it), both outputs.
struct CommandOutput {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  bool success() const { return exit_code && *exit_code == 0; }
  // The outputs as UTF-8 text, invalid sequences replaced.
  std::string stdout_text() const;
  std::string stderr_text() const;
};

std::string tmux_bin();
std::filesystem::path tmux_socket_path_uncached();
// "-S" and the socket path; creates the socket's parent folder.
std::vector<std::string> tmux_socket_args();
// TIVRA_TMUX_SESSION trimmed, else "mobile".
std::string session();

// Runs tmux with the socket arguments then `args`. A non-zero exit is not
// an error here; failing to start or the deadline is
// (RpcError::internal).
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> run_tmux(std::vector<std::string> args);
// The same, blocking the calling thread (for code on the blocking pool).
std::expected<CommandOutput, RpcError> run_tmux_blocking(const std::vector<std::string>& args);

}  // namespace rpc_engine::terminal
