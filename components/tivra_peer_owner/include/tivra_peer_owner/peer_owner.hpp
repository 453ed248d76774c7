#pragma once
// A local peer of ours is trusted only when its socket belongs to the user
// this program runs as. Loopback TCP is open to every account on the
// computer, so the card server, the hook and the supervisor's probe each
// ask, before a byte of a request passes, whose socket is at the other end:
// Linux reads the kernel's socket table (which also names the listener's
// user for the server end of a connection: an accepted socket takes its
// listener's owner); macOS counts a socket as the user's only when it is
// found among that user's own processes' sockets. A unix socket answers
// with its peer's credentials. A lookup that fails or finds nothing counts
// as another user's.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tivra_peer_owner {

struct PeerOwnerError {
  std::string text;
  const std::string& message() const { return text; }
};

// One end of a TCP connection: the address in IPv6 form (an IPv4 address
// as ::ffff:a.b.c.d) and the port.
struct TcpEnd {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool is_v4() const;
  std::string text() const;  // "127.0.0.1:8097", "[::1]:8097"
  friend bool operator==(const TcpEnd&, const TcpEnd&) = default;
};

TcpEnd tcp_end_v4(std::uint32_t address_host_order, std::uint16_t port);

// A TCP socket named by its own end and its peer's.
struct TcpSocketId {
  TcpEnd local;
  TcpEnd remote;
  std::string text() const;  // "<local> -> <remote>"
};

// Whether the socket belongs to user `uid`; an error when the system
// cannot tell (the socket is not found, the table cannot be read).
using SocketOwnership = std::function<std::expected<bool, PeerOwnerError>(const TcpSocketId& socket, uid_t uid)>;

// One entry of a kernel's table of TCP sockets, however it was read. The
// state is the kernel's number (1 ESTABLISHED ... 10 LISTEN, 11 CLOSING).
// The inode is that of the socket's file; a socket no process holds has
// none (0): one its listener has not accepted yet, one closed with data or
// its FIN still unacknowledged, what is kept of a closed one. The uid of
// such an entry is no owner's: many kernels show user 0 there.
struct TableEntry {
  std::uint8_t state = 0;
  TcpSocketId id;
  uid_t uid = 0;
  std::uint64_t inode = 0;
};
inline constexpr std::uint8_t kTcpStateListen = 10;

// A table asked for one socket by its two ends: its entry, or nothing when
// there is none. Asked with a remote end of port 0 and a zero address, it
// answers with the listener a new connection to the local end would
// reach, as the kernel's exact lookup does.
using TableLookup = std::function<std::expected<std::optional<TableEntry>, PeerOwnerError>(const TcpSocketId& socket)>;

// The owner the table names for the socket: the uid of its entry when a
// process holds it; for the server end of a connection its listener has
// not accepted yet (no process holds it, its own side has not closed, a
// local listener has its end), that listener's; otherwise none: a socket
// closed with data or its FIN unacknowledged names no one.
std::expected<std::optional<uid_t>, PeerOwnerError> owner_in_table(const TcpSocketId& socket, const TableLookup& table);

// The ownership `table` tells, for tests that stand in for the kernel's
// table (`use_ownership_for_tests`) while the judgement stays the system's.
SocketOwnership ownership_by_table(TableLookup table);

// The system's own answer.
std::expected<bool, PeerOwnerError> system_socket_ownership(const TcpSocketId& socket, uid_t uid);

// Tests stand in for the system's answer for TCP sockets, where no second
// account is at hand; an empty function puts the system's answer back.
void use_ownership_for_tests(SocketOwnership ownership);

// For the connected socket `fd`: nothing when the socket at its other end
// belongs to this program's user; otherwise why not (another user's, or
// its owner could not be found). TCP and unix sockets only.
std::expected<void, PeerOwnerError> check_peer_is_owner(int fd);

}  // namespace tivra_peer_owner
