#pragma once
// Linux's table of TCP sockets, asked for the user that owns one socket:
// first the exact netlink lookup by the socket's two ends (as `ss` asks),
// else the text tables /proc/net/tcp and /proc/net/tcp6.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string_view>

#include "tivra_peer_owner/peer_owner.hpp"

namespace tivra_peer_owner {

// The owner of the socket in one /proc/net/tcp or /proc/net/tcp6 text;
// nothing when the table holds no such socket with a known owner (what
// the kernel keeps of a closed socket, its TIME_WAIT entry, names none).
std::optional<uid_t> owner_in_proc_net_tcp(std::string_view table, const TcpSocketId& socket);

#if defined(__linux__)
// nothing: the table holds no such socket with a known owner; an error:
// the table could not be asked. The server end of a connection whose
// accept is still under way answers with its listener's owner.
std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_sock_diag(const TcpSocketId& socket);
std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_proc(const TcpSocketId& socket);
#endif

}  // namespace tivra_peer_owner
