#pragma once
// Every terminal feature goes through this layer: which tmux runs, the
// private socket every command names, the session name, and one tmux
// command as a child process with a deadline (server_start.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/rpc_error.hpp"
#include "rpc_engine/terminal/server_start.hpp"
#include "tivra_base/process.hpp"

namespace rpc_engine::terminal {

// sun_path holds 108 bytes including the terminating NUL.
inline constexpr std::size_t kMaxSocketPathBytes = 107;

// A finished child: exit code (none when a signal ended it), both outputs.
struct CommandOutput {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  // It did not succeed and the program began to stop while it ran: the
  // stop ended it (tivra_base::ProcessResult::ended_by_stop).
  bool ended_by_stop = false;
  // Standard output was longer than the runner keeps: `out` is not all of it.
  bool out_truncated = false;
  bool success() const { return exit_code && *exit_code == 0; }
  // The outputs as UTF-8 text, invalid sequences replaced.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // The same, trimmed of white space.
  std::string stdout_trimmed() const;
  std::string stderr_trimmed() const;
};

// The tmux program: TIVRA_TMUX_BIN when set and not empty and test paths
// are enabled (TIVRA_GATE_TEST_PATHS=1; the seam tests use), else the first
// fixed candidate that is a file, else the managed tmux when one is
// installed and runs, else "tmux" (looked up on PATH).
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
// TIVRA_TMUX_SESSION trimmed, else "mobile"; always the name as tmux keeps
// it (tmux_stored_session_name), so that every "=name" target finds the
// session. A name tmux would rewrite in any other way gives "mobile". Either
// change is logged once per name.
std::string session();
// How tmux stores a session asked for as `wanted`: "." and ":" (which
// separate window and pane in a target) become "_", and so does "#", which
// "new-session -s" would expand as a format. Nothing for a name that
// tmux would escape instead (control characters, "\\", "$") or that is not
// valid UTF-8, and for an empty one.
std::optional<std::string> tmux_stored_session_name(std::string_view wanted);

// Exact targets. tmux reads a plain name as a prefix or pattern ("mobile"
// finds "mobile2"), and a window number that is no window's index as a
// window name ("mobile:3" finds a window called "3d render").
// "=name": the session called exactly name, for session targets
// (has-session, list-windows).
std::string session_target(std::string_view session_name);
// "=name:": that session, for commands whose target is a window but which
// mean the session (new-window, list-panes -s); there a lone "=name" is
// looked up as a window name first.
std::string session_window_target(std::string_view session_name);
// "=name:=index": the place at that index where a window is created or
// moved to (new-window -t, move-window -t), where tmux reads the number as
// an index only. An existing window is named by its id instead: for other
// commands "=N" still falls back to a window named N.
std::string window_slot_target(std::string_view session_name, std::int64_t index);
// "session:index", for lines written to the log.
std::string window_target(std::string_view session_name, std::int64_t index);

// The child for one tmux command on the private socket: the tmux program,
// the socket arguments, "-u" (format output as written, whatever the
// locale), then `args`, with PATH for the tools and without
// every name a tab must not inherit (env_secrets::withheld_from_tabs): the
// command that starts the server hands its environment to every shell and
// agent in it. Its deadline is tmux_deadline(). After uninstall no tmux command runs (no server, no socket
// folder): the error is kTmuxUninstalled.
inline constexpr std::string_view kTmuxUninstalled = "tmux refused: Tivra was uninstalled";
std::expected<tivra_base::ProcessSpec, RpcError> tmux_command(const std::vector<std::string>& args);

// Runs tmux with the socket arguments then `args`: within tmux_deadline(),
// or, when it starts the server or runs while a start is under way, within
// kTmuxStartLimit. A non-zero exit is not an error here; failing to start
// ("tmux spawn failed: …") or the deadline (kTmuxTimeout) is
// (RpcError::internal).
inline constexpr std::string_view kTmuxTimeout = "tmux timeout";
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> run_tmux(std::vector<std::string> args);
// The same, blocking the calling thread (for code on the blocking pool).
std::expected<CommandOutput, RpcError> run_tmux_blocking(const std::vector<std::string>& args);
// How a tmux call that could not run at all is answered: RpcError::internal(why).
std::expected<CommandOutput, RpcError> tmux_failure(std::string why);
// The call's outcome is the program stopping's (a Quit), not tmux's: its
// start was refused because the program is stopping, or the stop ended it.
bool ended_by_stop(const std::expected<CommandOutput, RpcError>& ran);
bool refused_for_stop(const RpcError& e);

// Runs `program` with exactly `args` (no socket arguments, no environment
// change) under the 4 s deadline; nothing when it did not start or finish.
boost::asio::awaitable<std::optional<CommandOutput>> run_bin_bounded(std::string program,
                                                                     std::vector<std::string> args);
std::optional<CommandOutput> run_bin_bounded_blocking(const std::string& program, const std::vector<std::string>& args);

// TimedOut: tmux started but did not answer within its deadline; Failed:
// it did not start.
enum class SessionPresence { Yes, No, Failed, TimedOut };
boost::asio::awaitable<SessionPresence> has_session(std::string session_name);

// The session's windows as "index<TAB>id" lines: list-windows of the exact
// session with kWindowIdsFormat.
inline constexpr const char* kWindowIdsFormat = "#{window_index}\t#{window_id}";
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> list_window_ids(std::string session_name);
// The id of the window whose index is exactly `index` in such a listing.
std::optional<std::string> window_id_at(std::string_view listing, std::int64_t index);
// The tmux id ("@N") of the window at exactly that index of the session, or
// nothing on any failure (display-message is not used: it answers a target
// it cannot find with the current window).
boost::asio::awaitable<std::optional<std::string>> resolve_window_id(std::string session_name, std::int64_t index);

// Creates the session when it does not exist. Fast path: one "has-session"
// and no lock. A "has-session" that passes its deadline is answered with
// kTmuxTimeout at once: a tmux that does not answer will not create the
// session either, and waiting for the lock would hold the caller behind
// every other waiter's deadlines.
boost::asio::awaitable<std::expected<void, RpcError>> ensure_session();
// The locked part (the caller holds the session guard): true when this call
// created the session and seeded its first tab.
boost::asio::awaitable<std::expected<bool, RpcError>> ensure_session_inner();

// The options the program's own session needs, for the command list that
// makes it, right after its "new-session". The session never has a client
// of its own: under "destroy-unattached" tmux ends it once that list is
// done, and under "exit-unattached" (a server option) the whole server.
// The session's own option is set on it alone; the user's other sessions
// keep theirs.
std::vector<std::string> keep_session_command(std::string_view session_name);
std::vector<std::string> keep_server_command();

// Why a window a command list just made is not there any longer, when the
// session's listing says so; nothing when it is there or tmux did not say.
boost::asio::awaitable<std::optional<std::string>> made_window_gone(std::string session_name, std::string window_id);

// Text helpers, pure.
// A signed 64-bit decimal: one optional leading sign, then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text);
// The first line whose trimmed text parses as an index.
std::optional<std::int64_t> first_window_index(std::string_view listing);
bool is_duplicate_session_error(std::string_view stderr_text);
// `text` as one argument tmux takes as it is: tmux ends a command at any
// argument that ends with ";" (the command-list separator) unless that
// ";" follows a backslash, which it then drops. So a final ";" is written
// "\;". For text from outside (a window's name, a launch line) in a
// command list.
std::string tmux_literal(std::string text);
// A window name as one argument of "new-window -n", "new-session -n" or
// "rename-window": tmux expands formats in those names ("#H" is the host
// name, "#{session_name}" the session's, "#(cmd)" runs a shell command),
// and "##" is how a literal "#" is written. Also a tmux_literal.
std::string tmux_window_name(std::string name);
// Joins tmux commands into one command list (";" between them), which
// tmux runs as one piece: no other client's command comes between them,
// and a list stops at the first command that fails.
std::vector<std::string> command_list(std::initializer_list<std::vector<std::string>> commands);
void append_command(std::vector<std::string>& list, std::vector<std::string> command);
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
// The first line of a list_window_ids listing that holds both.
std::optional<NewWindow> first_listed_window(std::string_view listing);
// The session's first window with its id, from its listing; nothing on any
// failure. For a session just made whose new-session answer did not parse.
boost::asio::awaitable<std::optional<NewWindow>> first_session_window(std::string session_name);

}  // namespace rpc_engine::terminal
