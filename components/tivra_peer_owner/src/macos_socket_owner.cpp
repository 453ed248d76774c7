#if defined(__APPLE__)
// macOS has no table that names a socket's user: the socket counts as the
// user's only when one of the user's own processes holds it.
#include <libproc.h>
#include <netinet/in.h>
#include <sys/proc_info.h>

#include <cstring>
#include <vector>

#include "tivra_peer_owner/peer_owner.hpp"

namespace tivra_peer_owner {

namespace {

TcpEnd in_sockinfo_end(const in_sockinfo& info, bool local) {
  TcpEnd end;
  if (info.insi_vflag & INI_IPV4) {
    end.address[10] = end.address[11] = 0xff;
    const in_addr& a = local ? info.insi_laddr.ina_46.i46a_addr4 : info.insi_faddr.ina_46.i46a_addr4;
    std::memcpy(end.address.data() + 12, &a, 4);
  } else {
    const in6_addr& a = local ? info.insi_laddr.ina_6 : info.insi_faddr.ina_6;
    std::memcpy(end.address.data(), &a, 16);
  }
  end.port = ntohs(static_cast<std::uint16_t>(local ? info.insi_lport : info.insi_fport));
  return end;
}

// The socket itself, or, for the server end of a connection still in a
// listener's queue (held by no process yet), the listener bound to exactly
// that address it waits in (a more specific listener takes a connection
// before a wildcard one, so a wildcard listener answers for nothing).
bool holds(const tcp_sockinfo& tcp, const TcpSocketId& socket) {
  const TcpEnd local = in_sockinfo_end(tcp.tcpsi_ini, true);
  if (local != socket.local) return false;
  return tcp.tcpsi_state == TSI_S_LISTEN || in_sockinfo_end(tcp.tcpsi_ini, false) == socket.remote;
}

}  // namespace

std::expected<bool, PeerOwnerError> system_socket_ownership(const TcpSocketId& socket, uid_t uid) {
  int bytes = ::proc_listpids(PROC_UID_ONLY, uid, nullptr, 0);
  if (bytes <= 0) return std::unexpected(PeerOwnerError{"the user's processes could not be listed"});
  std::vector<pid_t> pids(static_cast<std::size_t>(bytes) / sizeof(pid_t) + 64);
  bytes = ::proc_listpids(PROC_UID_ONLY, uid, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (bytes <= 0) return std::unexpected(PeerOwnerError{"the user's processes could not be listed"});
  pids.resize(static_cast<std::size_t>(bytes) / sizeof(pid_t));
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    int fd_bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (fd_bytes <= 0) continue;
    std::vector<proc_fdinfo> fds(static_cast<std::size_t>(fd_bytes) / sizeof(proc_fdinfo) + 16);
    fd_bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    if (fd_bytes <= 0) continue;
    fds.resize(static_cast<std::size_t>(fd_bytes) / sizeof(proc_fdinfo));
    for (const proc_fdinfo& fd : fds) {
      if (fd.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
      socket_fdinfo info{};
      if (::proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) != sizeof info) continue;
      if (info.psi.soi_kind == SOCKINFO_TCP && holds(info.psi.soi_proto.pri_tcp, socket)) return true;
    }
  }
  return false;
}

}  // namespace tivra_peer_owner
#endif
