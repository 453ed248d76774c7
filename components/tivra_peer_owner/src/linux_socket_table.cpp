#if defined(__linux__)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "tivra_base/files.hpp"
#include "tivra_peer_owner/socket_table.hpp"

namespace tivra_peer_owner {

namespace {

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

std::expected<std::optional<TableEntry>, PeerOwnerError> diag_lookup(const TcpSocketId& socket) {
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

  alignas(nlmsghdr) std::byte buf[8192];
  for (;;) {
    ssize_t n = ::recv(nl.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(table_error("receive", errno));
    if (n == 0) return std::unexpected(table_error("receive", EPROTO));
    auto answer = decode_sock_diag_answer(std::span(buf, static_cast<std::size_t>(n)), message.header.nlmsg_seq);
    if (!answer) return std::unexpected(answer.error());
    if (answer->kind == SockDiagAnswer::Kind::kNoSuchSocket) return std::nullopt;
    if (answer->kind == SockDiagAnswer::Kind::kEntry) return answer->entry;
  }
}

// Sockets of a probe connection, closed when it ends.
struct ProbeFd {
  int fd = -1;
  ~ProbeFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<SockDiagAnswer, PeerOwnerError> decode_sock_diag_answer(std::span<const std::byte> bytes,
                                                                      std::uint32_t sequence) {
  // Netlink messages sit on 4-byte boundaries; a copy keeps the headers
  // aligned whatever the bytes' own place.
  alignas(nlmsghdr) std::byte buf[8192];
  int left = static_cast<int>(std::min(bytes.size(), sizeof buf));
  std::memcpy(buf, bytes.data(), static_cast<std::size_t>(left));
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_seq != sequence) continue;
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::unexpected(table_error("reply", EPROTO));
      const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      if (err == ENOENT) return SockDiagAnswer{SockDiagAnswer::Kind::kNoSuchSocket, {}};
      return std::unexpected(table_error("lookup", err));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return std::unexpected(table_error("reply", EPROTO));
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    SockDiagAnswer answer{SockDiagAnswer::Kind::kEntry, {}};
    answer.entry.state = found->idiag_state;
    answer.entry.id.local = diag_end(found->idiag_family, found->id.idiag_src, found->id.idiag_sport);
    answer.entry.id.remote = diag_end(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport);
    answer.entry.uid = found->idiag_uid;
    answer.entry.inode = found->idiag_inode;
    return answer;
  }
  return SockDiagAnswer{};
}

std::expected<std::optional<TableEntry>, PeerOwnerError> sock_diag_entry(const TcpSocketId& socket) {
  return diag_lookup(socket);
}

std::expected<std::optional<TableEntry>, PeerOwnerError> proc_entry(const TcpSocketId& socket) {
  std::string tables;
  bool read_any = false;
  int last_error = 0;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = tivra_base::read_file(path);
    if (!text) {
      last_error = text.error().os_error ? text.error().os_error : EIO;
      continue;
    }
    read_any = true;
    tables += *text;
    if (!tables.empty() && tables.back() != '\n') tables += '\n';
  }
  if (!read_any) return std::unexpected(table_error("/proc/net/tcp", last_error));
  return entry_in_proc_net_tcp(tables, socket);
}

std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_sock_diag(const TcpSocketId& socket) {
  return owner_in_table(socket, sock_diag_entry);
}

std::expected<std::optional<uid_t>, PeerOwnerError> socket_owner_by_proc(const TcpSocketId& socket) {
  return owner_in_table(socket, proc_entry);
}

bool exact_lookup_sees_tcp(const TableLookup& exact) {
  ProbeFd listener, client;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener.fd, 1) != 0 || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return true;
  client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.fd < 0) return true;
  // A loopback connect to a listener with room in its queue completes at
  // once, accepted or not; one a firewall drops would wait out every SYN
  // retry with each lookup held behind it, so it has the netlink answer's
  // deadline.
  timeval limit{2, 0};
  (void)::setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int rc = ::connect(client.fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  sockaddr_in mine{};
  len = sizeof mine;
  if (rc != 0 || ::getsockname(client.fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return true;
  const TcpSocketId made{tcp_end_v4(ntohl(mine.sin_addr.s_addr), ntohs(mine.sin_port)),
                         tcp_end_v4(ntohl(at.sin_addr.s_addr), ntohs(at.sin_port))};
  auto found = exact(made);
  return !found || *found;
}

KernelSocketTable::KernelSocketTable(TableLookup exact, TableLookup text)
    : exact_(std::move(exact)), text_(std::move(text)) {}

std::expected<std::optional<TableEntry>, PeerOwnerError> KernelSocketTable::entry(const TcpSocketId& socket) {
  std::call_once(probed_, [this] { exact_sees_tcp_ = exact_lookup_sees_tcp(exact_); });
  if (!exact_sees_tcp_) return text_(socket);
  auto found = exact_(socket);
  if (found) return found;
  // The exact lookup cannot be asked here (a sandbox may forbid netlink):
  // the text tables say the same.
  auto from_text = text_(socket);
  if (!from_text) return std::unexpected(PeerOwnerError{found.error().text + "; " + from_text.error().text});
  return from_text;
}

std::expected<bool, PeerOwnerError> system_socket_ownership(const TcpSocketId& socket, uid_t uid) {
  // Which way the kernel's table is read is found once, at the first
  // lookup, and holds for as long as the program runs.
  static KernelSocketTable table;
  return ownership_by_table([](const TcpSocketId& asked) { return table.entry(asked); })(socket, uid);
}

}  // namespace tivra_peer_owner
#endif
