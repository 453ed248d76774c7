#pragma once
// A tmux server that an earlier version of the program started on tmux's
// default socket can outlive an upgrade. Its session of our name is ended
// once at start-up — only when it carries our tiv-tab marker, and only
// that session: the server and the user's own sessions on it stay.
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace rpc_engine::terminal {

// $TMUX_TMPDIR/tmux-<uid>/default (when TMUX_TMPDIR is set and not empty),
// then /tmp/tmux-<uid>/default.
std::vector<std::filesystem::path> legacy_socket_candidates();

// Does nothing when TIVRA_TMUX_SOCKET is set.
boost::asio::awaitable<void> migrate_legacy_tmux_socket();
// The same over the given candidates (tests name private sockets here).
boost::asio::awaitable<void> migrate_legacy_tmux_socket_at(std::vector<std::filesystem::path> candidates);

}  // namespace rpc_engine::terminal
