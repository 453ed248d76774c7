#if defined(__linux__)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tivra_base/files.hpp"
#include "tivra_peer_owner/socket_table.hpp"

namespace tivra_peer_owner {

namespace {

// Kernel TCP states whose table entry names no owner of its own.
constexpr std::uint8_t kTcpSynRecv = 3;  // also how the table shows a connection still in its listener's queue
constexpr std::uint8_t kTcpListen = 10;
// The timer of a TIME_WAIT entry: what the kernel keeps of a closed
// socket, shown as user 0 and as TIME_WAIT or, when its peer has not yet
// closed, FIN_WAIT2.
constexpr std::uint8_t kTimeWaitTimer = 3;

struct NetlinkSocket {
  int fd = -1;
  ~NetlinkSocket() {
    if (fd >= 0) ::close(fd);
  }
};

PeerOwnerError table_error(const char* what, int err) {
  return PeerOwnerError{std::string("the kernel's socket table (") + what + "): " + tivra_base::errno_text(err)};
}

TcpEnd diag_end(std::uint8_t family, const __be32 address[4], __be16 port) {
  TcpEnd end;
  if (family == AF_INET) {
    end.address[10] = end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, address, 4);
  } else {
    std::memcpy(end.address.data(), address, 16);
  }
  end.port = ntohs(port);
  return end;
}

// What the exact lookup found: the socket's state, its two ends and its
// owner; nothing when the kernel has no such socket.
struct DiagEntry {
  std::uint8_t state = 0;
  std::uint8_t timer = 0;
  TcpSocketId id;
  uid_t uid = 0;
};

std::expected<std::optional<DiagEntry>, PeerOwnerError> diag_lookup(const TcpSocketId& socket) {
  const bool v4 = socket.local.is_v4() && socket.remote.is_v4();
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // no dump: the one socket with these ends
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = htons(socket.local.port);
  id.idiag_dport = htons(socket.remote.port);
  // An IPv4 lookup also finds IPv6 sockets that speak IPv4 (::ffff:a.b.c.d).
  const std::size_t offset = v4 ? 12 : 0;
  const std::size_t size = v4 ? 4 : 16;
  std::memcpy(id.idiag_src, socket.local.address.data() + offset, size);
  std::memcpy(id.idiag_dst, socket.remote.address.data() + offset, size);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  NetlinkSocket nl;
  nl.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl.fd < 0) return std::unexpected(table_error("socket", errno));
  timeval limit{2, 0};
  (void)::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::unexpected(table_error("send", errno));

  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(nl.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(table_error("receive", errno));
    if (n == 0) return std::unexpected(table_error("receive", EPROTO));
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != message.header.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::unexpected(table_error("reply", EPROTO));
        const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        if (err == ENOENT) return std::nullopt;
        return std::unexpected(table_error("lookup", err));
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::unexpected(table_error("reply", EPROTO));
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      DiagEntry entry;
      entry.state = found->idiag_state;
      entry.timer = found->idiag_timer;
      entry.id.local = diag_end(found->idiag_family, found->id.idiag_src, found->id.idiag_sport);
      entry.id.remote = diag_end(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport);
      entry.uid = found->idiag_uid;
      return entry;
    }
  }
}

}  // namespace

std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_sock_diag(const TcpSocketId& socket) {
  auto found = diag_lookup(socket);
  if (!found || !*found) return found ? std::expected<std::optional<uid_t>, PeerOwnerError>(std::nullopt)
                                      : std::unexpected(found.error());
  const DiagEntry& entry = **found;
  // With no such connection the kernel answers with the listener on the
  // local end; only the socket asked for counts.
  if (entry.id.local != socket.local || entry.id.remote != socket.remote) return std::nullopt;
  if (entry.timer == kTimeWaitTimer) return std::nullopt;
  if (entry.state != kTcpSynRecv) return entry.uid;
  // The server end of a connection its listener has not finished accepting
  // (a listener may wait for the first data before it does) shows user 0,
  // whoever listens: the listener it waits in names the owner, and the
  // accepted socket will be its. The kernel answers a lookup with no peer
  // by the listener a new connection to that end would reach.
  const TcpEnd nobody_yet = socket.local.is_v4() ? tcp_end_v4(0, 0) : TcpEnd{};
  auto heard = diag_lookup(TcpSocketId{socket.local, nobody_yet});
  if (!heard) return std::unexpected(heard.error());
  if (!*heard || (*heard)->state != kTcpListen || (*heard)->id.local.port != socket.local.port) return std::nullopt;
  return (*heard)->uid;
}

std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_proc(const TcpSocketId& socket) {
  bool read_any = false;
  int last_error = 0;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = tivra_base::read_file(path);
    if (!text) {
      last_error = text.error().os_error ? text.error().os_error : EIO;
      continue;
    }
    read_any = true;
    if (auto uid = owner_in_proc_net_tcp(*text, socket)) return *uid;
  }
  if (!read_any) return std::unexpected(table_error("/proc/net/tcp", last_error));
  return std::nullopt;
}

std::expected<bool, PeerOwnerError> system_socket_ownership(const TcpSocketId& socket, uid_t uid) {
  auto owner = socket_owner_by_sock_diag(socket);
  if (!owner) {
    // No netlink here (a sandbox may forbid it): the text tables say the
    // same. What netlink did answer, "no such socket" included, is final:
    // sockets another account closes by the thousand (each a TIME_WAIT row)
    // never cost the accept thread a read of the whole table.
    auto from_proc = socket_owner_by_proc(socket);
    if (!from_proc)
      return std::unexpected(PeerOwnerError{owner.error().text + "; " + from_proc.error().text});
    owner = from_proc;
  }
  if (!*owner) return std::unexpected(PeerOwnerError{"no socket " + socket.text() + " with a known owner in the kernel's table"});
  return **owner == uid;
}

}  // namespace tivra_peer_owner
#endif
