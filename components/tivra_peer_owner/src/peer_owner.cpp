#include "tivra_peer_owner/peer_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "tivra_base/files.hpp"

namespace tivra_peer_owner {

namespace {

std::mutex stand_in_mutex;
SocketOwnership stand_in;  // empty: the system answers

std::expected<TcpEnd, PeerOwnerError> tcp_end_of(const sockaddr_storage& address) {
  TcpEnd end;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return tcp_end_v4(ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(end.address.data(), &v6.sin6_addr, 16);
    end.port = ntohs(v6.sin6_port);
    return end;
  }
  return std::unexpected(PeerOwnerError{"not a TCP socket"});
}

std::expected<uid_t, PeerOwnerError> unix_peer_uid(int fd) {
#if defined(__APPLE__)
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0)
    return std::unexpected(PeerOwnerError{"the peer's credentials: " + tivra_base::errno_text(errno)});
  return uid;
#else
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(PeerOwnerError{"the peer's credentials: " + tivra_base::errno_text(errno)});
  return cred.uid;
#endif
}

// The states in which a socket's own side has not closed: those of the
// server end of a connection still waiting for its listener's accept (the
// client may have sent its FIN already).
bool still_open_on_its_side(std::uint8_t state) {
  constexpr std::uint8_t kEstablished = 1, kSynRecv = 3, kCloseWait = 8;
  return state == kEstablished || state == kSynRecv || state == kCloseWait;
}

bool is_any_address(const TcpEnd& end) {
  static constexpr TcpEnd kAnyV6{};
  return end.address == kAnyV6.address || end.address == tcp_end_v4(0, 0).address;
}

std::expected<bool, PeerOwnerError> socket_ownership(const TcpSocketId& socket, uid_t uid) {
  SocketOwnership ownership;
  {
    std::lock_guard lock(stand_in_mutex);
    ownership = stand_in;
  }
  return ownership ? ownership(socket, uid) : system_socket_ownership(socket, uid);
}

}  // namespace

bool TcpEnd::is_v4() const {
  static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(address.data(), kMapped.data(), kMapped.size()) == 0;
}

std::string TcpEnd::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  const bool v4 = is_v4();
  if (v4)
    ::inet_ntop(AF_INET, address.data() + 12, buf, sizeof buf);
  else
    ::inet_ntop(AF_INET6, address.data(), buf, sizeof buf);
  // Appended piece by piece: g++ 12 at -O3 misreads a prefix glued in front
  // of a temporary string as an overlapping copy.
  std::string out;
  if (!v4) out += '[';
  out += buf;
  if (!v4) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

TcpEnd tcp_end_v4(std::uint32_t address_host_order, std::uint16_t port) {
  TcpEnd end;
  end.address[10] = 0xff;
  end.address[11] = 0xff;
  for (int i = 0; i < 4; ++i) end.address[12 + i] = static_cast<std::uint8_t>(address_host_order >> (24 - 8 * i));
  end.port = port;
  return end;
}

std::string TcpSocketId::text() const { return local.text() + " -> " + remote.text(); }

std::expected<std::optional<uid_t>, PeerOwnerError> owner_in_table(const TcpSocketId& socket, const TableLookup& table) {
  auto found = table(socket);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  const TableEntry& entry = **found;
  // With no such connection the kernel answers with the listener on the
  // local end; only the socket asked for counts.
  if (entry.id.local != socket.local || entry.id.remote != socket.remote) return std::nullopt;
  if (entry.inode != 0) return entry.uid;
  // No process holds it, so its uid names no one (older kernels show user
  // 0, whoever made it). Only the server end of a connection whose accept
  // is still to come has an owner: its listener's, whose accepted socket
  // it will be.
  if (!still_open_on_its_side(entry.state)) return std::nullopt;
  const TcpEnd nobody_yet = socket.local.is_v4() ? tcp_end_v4(0, 0) : TcpEnd{};
  auto heard = table(TcpSocketId{socket.local, nobody_yet});
  if (!heard) return std::unexpected(heard.error());
  if (!*heard) return std::nullopt;
  const TableEntry& listener = **heard;
  if (listener.state != kTcpStateListen || listener.inode == 0 || listener.id.local.port != socket.local.port ||
      (listener.id.local.address != socket.local.address && !is_any_address(listener.id.local)))
    return std::nullopt;
  // An entry is read without stopping the socket: one closing as it was
  // read can show its open state beside the inode its close has already
  // dropped. Read once more, a socket that was closing shows its closed
  // state; one accepted meanwhile shows the inode of its accepted file.
  auto again = table(socket);
  if (!again) return std::unexpected(again.error());
  if (!*again || (*again)->id.local != socket.local || (*again)->id.remote != socket.remote) return std::nullopt;
  if ((*again)->inode != 0) return (*again)->uid;
  if (!still_open_on_its_side((*again)->state)) return std::nullopt;
  return listener.uid;
}

SocketOwnership ownership_by_table(TableLookup table) {
  return [table = std::move(table)](const TcpSocketId& socket, uid_t uid) -> std::expected<bool, PeerOwnerError> {
    auto owner = owner_in_table(socket, table);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::unexpected(PeerOwnerError{"no socket " + socket.text() + " with a known owner in the kernel's table"});
    return **owner == uid;
  };
}

void use_ownership_for_tests(SocketOwnership ownership) {
  std::lock_guard lock(stand_in_mutex);
  stand_in = std::move(ownership);
}

std::expected<void, PeerOwnerError> check_peer_is_owner(int fd) {
  const uid_t owner = ::getuid();
  sockaddr_storage mine{};
  socklen_t len = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0)
    return std::unexpected(PeerOwnerError{"the socket's own address: " + tivra_base::errno_text(errno)});

  if (mine.ss_family == AF_UNIX) {
    auto uid = unix_peer_uid(fd);
    if (!uid) return std::unexpected(uid.error());
    if (*uid != owner) return std::unexpected(PeerOwnerError{"the peer belongs to another user"});
    return {};
  }

  sockaddr_storage theirs{};
  len = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0)
    return std::unexpected(PeerOwnerError{"the peer's address: " + tivra_base::errno_text(errno)});
  auto local = tcp_end_of(mine);
  auto remote = tcp_end_of(theirs);
  if (!local) return std::unexpected(local.error());
  if (!remote) return std::unexpected(remote.error());
  // The socket at the other end: its own end is our peer's address.
  const TcpSocketId peer{*remote, *local};
  auto owned = socket_ownership(peer, owner);
  if (!owned) return std::unexpected(owned.error());
  if (!*owned) return std::unexpected(PeerOwnerError{"the socket at " + peer.local.text() + " belongs to another user"});
  return {};
}

}  // namespace tivra_peer_owner
