// Whose socket is at the other end, asked of the real socket table over
// real loopback connections, with another account's peers where the tests
// run as root and the stand-in everywhere.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

#include "tivra_peer_owner/peer_owner.hpp"
#include "tivra_peer_owner/socket_table.hpp"
#include "tivra_test/other_account.hpp"

namespace {

using tivra_peer_owner::TcpEnd;
using tivra_peer_owner::TcpSocketId;

struct PeerFd {
  int fd = -1;
  explicit PeerFd(int f = -1) : fd(f) {}
  PeerFd(PeerFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  PeerFd& operator=(PeerFd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~PeerFd() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_storage peer_test_address(const char* text, std::uint16_t port) {
  sockaddr_storage s{};
  if (std::strchr(text, ':')) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, text, &a.sin_addr);
  }
  return s;
}

socklen_t peer_address_length(const sockaddr_storage& s) {
  return s.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::uint16_t peer_bound_port(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return ntohs(s.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(s).sin6_port
                                       : reinterpret_cast<sockaddr_in&>(s).sin_port);
}

// A listener on `address`, port 0; none when the address is not here.
std::optional<PeerFd> peer_listen_on(const char* address) {
  auto where = peer_test_address(address, 0);
  PeerFd fd(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0 || ::bind(fd.fd, reinterpret_cast<sockaddr*>(&where), peer_address_length(where)) != 0 ||
      ::listen(fd.fd, 4) != 0)
    return std::nullopt;
  return fd;
}

struct PeerConnection {
  PeerFd client, server;
};

std::optional<PeerConnection> peer_connect_to(const PeerFd& listener, const char* address) {
  auto where = peer_test_address(address, peer_bound_port(listener.fd));
  PeerConnection c;
  c.client = PeerFd(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(c.client.fd, reinterpret_cast<sockaddr*>(&where), peer_address_length(where)) != 0) return std::nullopt;
  c.server = PeerFd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (c.server.fd < 0) return std::nullopt;
  return c;
}

TcpEnd peer_end_of(const char* address, std::uint16_t port) {
  TcpEnd end;
  in_addr v4{};
  if (::inet_pton(AF_INET, address, &v4) == 1) return tivra_peer_owner::tcp_end_v4(ntohl(v4.s_addr), port);
  ::inet_pton(AF_INET6, address, end.address.data());
  end.port = port;
  return end;
}

TEST(PeerOwner, BothEndsOfOurOwnConnectionsAreOurs) {
  struct Case {
    const char* listen;
    const char* connect;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"::", "127.0.0.1"},         // a dual-stack listener sees the client as ::ffff:127.0.0.1
      {"127.0.0.1", "::ffff:127.0.0.1"},  // an IPv6 socket speaking IPv4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " <- " + c.connect);
    auto listener = peer_listen_on(c.listen);
    if (!listener) continue;  // no such address on this machine
    auto conn = peer_connect_to(*listener, c.connect);
    ASSERT_TRUE(conn);
    EXPECT_TRUE(tivra_peer_owner::check_peer_is_owner(conn->client.fd));
    EXPECT_TRUE(tivra_peer_owner::check_peer_is_owner(conn->server.fd));
  }
}

// Waits (5 s at most) until the kernel keeps the closed IPv4 socket whose
// own port is `port` as a TIME_WAIT entry: the row's timer is 3.
bool peer_wait_for_time_wait_entry(std::uint16_t port) {
  char own[16];
  std::snprintf(own, sizeof own, "0100007F:%04X", port);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream table("/proc/net/tcp");
    std::string sl, local, remote, state, queues, timer;
    for (std::string line; std::getline(table, line);) {
      std::istringstream(line) >> sl >> local >> remote >> state >> queues >> timer;
      if (local == own && timer.starts_with("03:")) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Both sources of the table agree, and neither names an owner for a socket
// that is not there: a closed connection's end in TIME_WAIT, or that of a
// client that closed while the server still holds its end (the kernel
// keeps it as a TIME_WAIT entry shown as FIN_WAIT2; both show user 0,
// which must not pass for root's), or a connection to a listener's port
// that was never made (the kernel's exact lookup then answers with the
// listener).
TEST(PeerOwner, TheSocketTableNamesOnlyLiveSockets) {
  auto listener = peer_listen_on("127.0.0.1");
  ASSERT_TRUE(listener);
  const std::uint16_t port = peer_bound_port(listener->fd);
  auto live = peer_connect_to(*listener, "127.0.0.1");
  ASSERT_TRUE(live);
  const TcpSocketId server_end{peer_end_of("127.0.0.1", port), peer_end_of("127.0.0.1", peer_bound_port(live->client.fd))};
  const TcpSocketId client_end{server_end.remote, server_end.local};

  auto closing = peer_connect_to(*listener, "127.0.0.1");
  ASSERT_TRUE(closing);
  const TcpSocketId time_wait{peer_end_of("127.0.0.1", peer_bound_port(closing->client.fd)), peer_end_of("127.0.0.1", port)};
  closing->client = PeerFd();  // the side that closes first waits in TIME_WAIT
  char byte;
  ASSERT_EQ(::recv(closing->server.fd, &byte, 1, 0), 0);
  closing->server = PeerFd();

  auto left = peer_connect_to(*listener, "127.0.0.1");
  ASSERT_TRUE(left);
  const std::uint16_t left_port = peer_bound_port(left->client.fd);
  const TcpSocketId gone_client{peer_end_of("127.0.0.1", left_port), peer_end_of("127.0.0.1", port)};
  left->client = PeerFd();
  ASSERT_EQ(::recv(left->server.fd, &byte, 1, 0), 0);
  const int now = 1;  // acknowledge its end at once
  ASSERT_EQ(::setsockopt(left->server.fd, IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now), 0);
  ASSERT_TRUE(peer_wait_for_time_wait_entry(left_port));

  const TcpSocketId never{peer_end_of("127.0.0.1", port), peer_end_of("127.0.0.1", 1)};

  struct Source {
    const char* name;
    std::expected<std::optional<uid_t>, tivra_peer_owner::PeerOwnerError> (*lookup)(const TcpSocketId&);
  } sources[] = {{"sock_diag", tivra_peer_owner::socket_owner_by_sock_diag},
                 {"proc", tivra_peer_owner::socket_owner_by_proc}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    for (const auto* id : {&server_end, &client_end}) {
      auto owner = source.lookup(*id);
      ASSERT_TRUE(owner) << owner.error().text;
      EXPECT_EQ(*owner, std::optional<uid_t>(::getuid())) << id->text();
    }
    for (const auto* id : {&time_wait, &gone_client, &never}) {
      auto owner = source.lookup(*id);
      ASSERT_TRUE(owner) << owner.error().text;
      EXPECT_EQ(*owner, std::nullopt) << id->text();
    }
  }
  auto closed = tivra_peer_owner::system_socket_ownership(time_wait, ::getuid());
  ASSERT_FALSE(closed) << "a socket without an owner is never the user's";
  EXPECT_NE(closed.error().text.find("no socket 127.0.0.1:"), std::string::npos) << closed.error().text;
}

// A listener may keep a connection in its queue until the first data
// arrives (TCP_DEFER_ACCEPT, open to any server): the client is connected,
// but the server's end is still a request the kernel shows as user 0,
// which must pass neither for root's nor against the user's own server.
// Its owner is its listener's, on every address family.
TEST(PeerOwner, AConnectionStillInItsListenersQueueIsTheListeners) {
  constexpr uid_t kNobodyUid = 65534;
  struct Case {
    const char* listen;
    const char* connect;
    bool nobodys;  // the listener is made as "nobody" (root only)
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", false},
      {"::1", "::1", false},
      {"::", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " <- " + c.connect + (c.nobodys ? " (nobody's listener)" : ""));
    if (c.nobodys && !tivra_test::other_account_available(tivra_test::OtherAccount::Real)) continue;
    std::optional<PeerFd> listener;
    // A socket belongs to the file-system user of the thread that makes it.
    std::thread([&] {
      if (c.nobodys) ::setfsuid(kNobodyUid);
      listener = peer_listen_on(c.listen);
    }).join();
    if (!listener) continue;  // no such address on this machine
    const int defer_seconds = 30;
    ASSERT_EQ(::setsockopt(listener->fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds), 0);
    auto where = peer_test_address(c.connect, peer_bound_port(listener->fd));
    PeerFd client(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&where), peer_address_length(where)), 0);

    const uid_t listeners = c.nobodys ? kNobodyUid : ::getuid();
    const TcpSocketId server_end{peer_end_of(c.connect, peer_bound_port(listener->fd)),
                                 peer_end_of(c.connect, peer_bound_port(client.fd))};
    for (auto lookup : {tivra_peer_owner::socket_owner_by_sock_diag, tivra_peer_owner::socket_owner_by_proc}) {
      auto owner = lookup(server_end);
      ASSERT_TRUE(owner) << owner.error().text;
      EXPECT_EQ(*owner, std::optional<uid_t>(listeners)) << server_end.text();
    }
    EXPECT_EQ(static_cast<bool>(tivra_peer_owner::check_peer_is_owner(client.fd)), !c.nobodys);
  }
}

// Rows as the kernel prints them on a little-endian machine: sl, local,
// remote, state, queues, timer, retransmits, uid, timeout, inode. A socket
// no process holds has inode 0 and, before Linux 6.17, user 0: the server
// end of a connection not yet accepted (ESTABLISHED, CLOSE_WAIT once the
// client closed; SYN_RECV prints its listener's user), a socket closed with
// data or its FIN unacknowledged (FIN_WAIT1, CLOSING, LAST_ACK), what is
// kept of a closed one (TIME_WAIT, or FIN_WAIT2 by its timer).
std::string peer_proc_row(const char* local, const char* remote, const char* state, uid_t uid, unsigned inode) {
  return std::string("   0: ") + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
         std::to_string(uid) + " 0 " + std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(PeerOwner, ProcTableRows) {
  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  constexpr const char* kLo8097 = "0100007F:1FA1";
  constexpr const char* kLo8098 = "0100007F:1FA2";
  const std::string tcp =
      heading + peer_proc_row(kLo8097, "00000000:0000", "0A", 1000, 1) +  // the user's listener
      peer_proc_row(kLo8098, "00000000:0000", "0A", 65534, 9) +              // another account's
      peer_proc_row("00000000:1FA3", "00000000:0000", "0A", 1000, 10) +      // on any address, port 8099
      peer_proc_row("00000000:1FA4", "00000000:0000", "0A", 1000, 11) +      // two owners' on port 8100
      peer_proc_row(kLo8097, "0100007F:9C40", "01", 1000, 2) +
      peer_proc_row("0100007F:9C42", kLo8097, "01", 65534, 3) +
      "   2: 0100007F:9C41 0100007F:1FA1 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
      "   4: 0100007F:9C45 0100007F:1FA1 05 00000000:00000000 03:00001738 00000000     0        0 0 3 0\n" +
      peer_proc_row(kLo8097, "0100007F:9C46", "01", 0, 0) +   // not accepted yet
      peer_proc_row(kLo8097, "0100007F:9C47", "08", 0, 0) +   // not accepted, the client closed
      peer_proc_row(kLo8097, "0100007F:9C48", "03", 1000, 0) +
      peer_proc_row(kLo8098, "0100007F:9C49", "01", 0, 0) +   // another account's, not accepted yet
      peer_proc_row("0100007F:9C4A", kLo8097, "04", 0, 0) +   // a client closed on data unacknowledged
      peer_proc_row(kLo8097, "0100007F:9C4B", "0B", 0, 0) +   // a server closed: no listener's any more
      peer_proc_row(kLo8097, "0100007F:9C4C", "09", 0, 0) +
      peer_proc_row("0100007F:9C4D", kLo8097, "01", 1000, 0) +  // a later kernel's unheld socket, no listener's port
      peer_proc_row("0100007F:1FA3", "0100007F:9C4E", "01", 0, 0) +
      peer_proc_row("0100007F:1FA4", "0100007F:9C4F", "01", 0, 0) +
      peer_proc_row("0100007F:1FA5", "0100007F:9C50", "01", 0, 0);  // no listener at all
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n" +
      peer_proc_row("0000000000000000FFFF00000100007F:9C43", "0000000000000000FFFF00000100007F:1FA1", "01", 1001, 4) +
      peer_proc_row("00000000000000000000000001000000:9C44", "00000000000000000000000001000000:1FA1", "01", 1002, 5) +
      peer_proc_row("00000000000000000000000000000000:1FA4", "00000000000000000000000000000000:0000", "0A", 1001, 12) +
      peer_proc_row("00000000000000000000000000000000:1FA5", "00000000000000000000000000000000:0000", "0A", 1002, 13) +
      peer_proc_row("00000000000000000000000001000000:1FA5", "00000000000000000000000001000000:9C51", "01", 0, 0);
  const std::string both = tcp + tcp6;
  auto lo = [](std::uint16_t port) { return peer_end_of("127.0.0.1", port); };
  auto v6 = [](std::uint16_t port) { return peer_end_of("::1", port); };
  struct Case {
    const std::string* table;
    TcpSocketId socket;
    std::optional<uid_t> want;
  } cases[] = {
      {&tcp, {lo(8097), lo(40000)}, 1000},
      {&tcp, {lo(40002), lo(8097)}, 65534},
      {&tcp, {lo(40001), lo(8097)}, std::nullopt},  // TIME_WAIT
      {&tcp, {lo(40005), lo(8097)}, std::nullopt},  // what the kernel keeps of a closed client, shown as FIN_WAIT2
      {&tcp, {lo(8097), lo(40003)}, std::nullopt},  // no such connection; the listener does not stand in
      {&tcp6, {lo(40003), lo(8097)}, 1001},         // an IPv6 socket speaking IPv4
      {&tcp6, {v6(40004), v6(8097)}, 1002},
      {&tcp6, {lo(40004), lo(8097)}, std::nullopt},
      // Sockets no process holds: the server end waiting for its accept is
      // its listener's; nothing else names anyone.
      {&tcp, {lo(8097), lo(40006)}, 1000},
      {&tcp, {lo(8097), lo(40007)}, 1000},
      {&tcp, {lo(8097), lo(40008)}, 1000},
      {&tcp, {lo(8098), lo(40009)}, 65534},
      {&tcp, {lo(40010), lo(8097)}, std::nullopt},
      {&tcp, {lo(8097), lo(40011)}, std::nullopt},
      {&tcp, {lo(8097), lo(40012)}, std::nullopt},
      {&tcp, {lo(40013), lo(8097)}, std::nullopt},
      {&tcp, {lo(8099), lo(40014)}, 1000},           // a listener on any address
      {&both, {lo(8100), lo(40015)}, std::nullopt},  // listeners of two owners could have it
      {&tcp, {lo(8101), lo(40016)}, std::nullopt},
      {&both, {lo(8101), lo(40016)}, 1002},          // an IPv6 listener on any address takes IPv4 too
      {&both, {v6(8101), v6(40017)}, 1002},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tivra_peer_owner::owner_in_proc_net_tcp(*c.table, c.socket), c.want) << c.socket.text();
}

// One netlink answer to an exact lookup as the kernel sends it: an
// inet_diag_msg, or an error.
std::vector<std::byte> peer_diag_answer(std::uint8_t state, const TcpSocketId& id, uid_t uid, std::uint32_t inode) {
  struct {
    nlmsghdr header;
    inet_diag_msg msg;
  } answer{};
  answer.header.nlmsg_len = sizeof answer;
  answer.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  answer.header.nlmsg_seq = 1;
  answer.msg.idiag_family = AF_INET;
  answer.msg.idiag_state = state;
  answer.msg.id.idiag_sport = htons(id.local.port);
  answer.msg.id.idiag_dport = htons(id.remote.port);
  std::memcpy(answer.msg.id.idiag_src, id.local.address.data() + 12, 4);
  std::memcpy(answer.msg.id.idiag_dst, id.remote.address.data() + 12, 4);
  answer.msg.idiag_uid = uid;
  answer.msg.idiag_inode = inode;
  std::vector<std::byte> bytes(sizeof answer);
  std::memcpy(bytes.data(), &answer, sizeof answer);
  return bytes;
}

std::vector<std::byte> peer_diag_error(int err, std::uint32_t sequence = 1) {
  struct {
    nlmsghdr header;
    nlmsgerr error;
  } answer{};
  answer.header.nlmsg_len = sizeof answer;
  answer.header.nlmsg_type = NLMSG_ERROR;
  answer.header.nlmsg_seq = sequence;
  answer.error.error = -err;
  std::vector<std::byte> bytes(sizeof answer);
  std::memcpy(bytes.data(), &answer, sizeof answer);
  return bytes;
}

// The netlink answer in the older kernels' form, judged as the text is:
// a socket no process holds shows user 0 and inode 0.
TEST(PeerOwner, SockDiagAnswers) {
  constexpr std::uint8_t kEstablished = 1, kSynRecv = 3, kFinWait1 = 4, kCloseWait = 8, kLastAck = 9, kClosing = 11,
                         kTimeWait = 6;
  const auto lo = [](std::uint16_t port) { return peer_end_of("127.0.0.1", port); };
  const TcpEnd nobody = tivra_peer_owner::tcp_end_v4(0, 0);
  struct Case {
    const char* name;
    std::uint8_t state;
    TcpSocketId socket;
    uid_t uid;
    std::uint32_t inode;
    std::optional<uid_t> listeners;  // the listener on the socket's own end, if any
    std::optional<uid_t> want;
  } cases[] = {
      {"a held socket", kEstablished, {lo(40000), lo(8097)}, 1000, 7, std::nullopt, 1000},
      {"a held socket of root's", kEstablished, {lo(40000), lo(8097)}, 0, 7, std::nullopt, 0},
      {"not accepted yet", kEstablished, {lo(8097), lo(40000)}, 0, 0, 1000, 1000},
      {"not accepted yet, another's", kEstablished, {lo(8097), lo(40000)}, 0, 0, 65534, 65534},
      {"not accepted yet, no listener", kEstablished, {lo(8097), lo(40000)}, 0, 0, std::nullopt, std::nullopt},
      {"its client closed", kCloseWait, {lo(8097), lo(40000)}, 0, 0, 1000, 1000},
      {"a request", kSynRecv, {lo(8097), lo(40000)}, 0, 0, 1000, 1000},
      {"orphaned FIN_WAIT1", kFinWait1, {lo(40000), lo(8097)}, 0, 0, std::nullopt, std::nullopt},
      {"orphaned CLOSING", kClosing, {lo(8097), lo(40000)}, 0, 0, 1000, std::nullopt},
      {"orphaned LAST_ACK", kLastAck, {lo(8097), lo(40000)}, 0, 0, 1000, std::nullopt},
      {"kept of a closed one", kTimeWait, {lo(40000), lo(8097)}, 0, 0, std::nullopt, std::nullopt},
      {"unheld, by a later kernel", kEstablished, {lo(40000), lo(8097)}, 1000, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = [&](const TcpSocketId& asked) -> std::expected<std::optional<tivra_peer_owner::TableEntry>,
                                                                       tivra_peer_owner::PeerOwnerError> {
      std::vector<std::byte> bytes;
      if (asked.remote == nobody)
        bytes = c.listeners ? peer_diag_answer(tivra_peer_owner::kTcpStateListen, {asked.local, nobody}, *c.listeners, 5)
                            : peer_diag_error(ENOENT);
      else if (asked.local == c.socket.local && asked.remote == c.socket.remote)
        bytes = peer_diag_answer(c.state, c.socket, c.uid, c.inode);
      else
        bytes = peer_diag_error(ENOENT);
      auto answer = tivra_peer_owner::decode_sock_diag_answer(bytes, 1);
      if (!answer) return std::unexpected(answer.error());
      if (answer->kind != tivra_peer_owner::SockDiagAnswer::Kind::kEntry) return std::nullopt;
      return answer->entry;
    };
    auto owner = tivra_peer_owner::owner_in_table(c.socket, table);
    ASSERT_TRUE(owner) << owner.error().text;
    EXPECT_EQ(*owner, c.want);
  }
  // Another request's answer is not this one's; a failed lookup is no
  // absent socket.
  EXPECT_EQ(tivra_peer_owner::decode_sock_diag_answer(peer_diag_error(ENOENT, 2), 1)->kind,
            tivra_peer_owner::SockDiagAnswer::Kind::kNothingYet);
  EXPECT_FALSE(tivra_peer_owner::decode_sock_diag_answer(peer_diag_error(EPERM), 1));
}

// A kernel whose lookup lacks TCP answers "no such socket" for every one,
// even a connection just made: the text tables answer from then on. One
// that sees TCP keeps its "no such socket" final.
TEST(PeerOwner, ALookupBlindToTcpGivesWayToTheTextTables) {
  auto listener = peer_listen_on("127.0.0.1");
  ASSERT_TRUE(listener);
  auto conn = peer_connect_to(*listener, "127.0.0.1");
  ASSERT_TRUE(conn);
  const TcpSocketId server_end{peer_end_of("127.0.0.1", peer_bound_port(listener->fd)),
                               peer_end_of("127.0.0.1", peer_bound_port(conn->client.fd))};
  using Answer = std::expected<std::optional<tivra_peer_owner::TableEntry>, tivra_peer_owner::PeerOwnerError>;
  const tivra_peer_owner::TableLookup blind = [](const TcpSocketId&) -> Answer { return std::nullopt; };
  const tivra_peer_owner::TableLookup forbidden = [](const TcpSocketId&) -> Answer {
    return std::unexpected(tivra_peer_owner::PeerOwnerError{"forbidden"});
  };
  EXPECT_FALSE(tivra_peer_owner::exact_lookup_sees_tcp(blind));
  EXPECT_TRUE(tivra_peer_owner::exact_lookup_sees_tcp(tivra_peer_owner::sock_diag_entry));
  EXPECT_TRUE(tivra_peer_owner::exact_lookup_sees_tcp(forbidden)) << "a failure is answered per lookup";

  int texts_read = 0;
  const tivra_peer_owner::TableLookup counted_text = [&](const TcpSocketId& asked) {
    ++texts_read;
    return tivra_peer_owner::proc_entry(asked);
  };
  const tivra_peer_owner::TableLookup kernels = tivra_peer_owner::sock_diag_entry;
  const TcpSocketId never{server_end.local, peer_end_of("127.0.0.1", 1)};
  struct Case {
    const char* name;
    const tivra_peer_owner::TableLookup* exact;
    const TcpSocketId* socket;
    std::optional<uid_t> want;
    bool text_read;
  } cases[] = {
      {"blind to TCP", &blind, &server_end, ::getuid(), true},
      {"forbidden", &forbidden, &server_end, ::getuid(), true},
      {"the kernel's", &kernels, &server_end, ::getuid(), false},
      {"the kernel's, no such socket", &kernels, &never, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    texts_read = 0;
    tivra_peer_owner::KernelSocketTable table(*c.exact, counted_text);
    auto owner = tivra_peer_owner::owner_in_table(*c.socket, [&](const TcpSocketId& asked) { return table.entry(asked); });
    ASSERT_TRUE(owner) << owner.error().text;
    EXPECT_EQ(*owner, c.want);
    EXPECT_EQ(texts_read > 0, c.text_read);
  }
}

// An entry read while its socket closes can show the open state beside
// the inode the close already dropped: the end of a client that wrote and
// closed then looks like a connection waiting for its accept. What is read
// once more decides.
TEST(PeerOwner, AnEntryCaughtClosingNamesNoOwner) {
  using tivra_peer_owner::TableEntry;
  const TcpSocketId client_end{tivra_peer_owner::tcp_end_v4(0x7f000001, 40000), tivra_peer_owner::tcp_end_v4(0x7f000001, 8097)};
  const TableEntry listener{tivra_peer_owner::kTcpStateListen, {tivra_peer_owner::tcp_end_v4(0, 40000), tivra_peer_owner::tcp_end_v4(0, 0)}, 1000, 7};
  constexpr std::uint8_t kEstablished = 1, kFinWait1 = 4;
  struct Case {
    const char* name;
    TableEntry second_read;
    std::optional<uid_t> want;
  } cases[] = {
      {"closed meanwhile", {kFinWait1, client_end, 0, 0}, std::nullopt},
      {"still waiting for its accept", {kEstablished, client_end, 0, 0}, 1000},
      {"accepted meanwhile", {kEstablished, client_end, 1000, 9}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    auto owner = tivra_peer_owner::owner_in_table(
        client_end, [&](const TcpSocketId& asked) -> std::expected<std::optional<TableEntry>, tivra_peer_owner::PeerOwnerError> {
          if (asked.remote.port == 0) return listener;
          return ++reads == 1 ? TableEntry{kEstablished, client_end, 0, 0} : c.second_read;
        });
    ASSERT_TRUE(owner) << owner.error().text;
    EXPECT_EQ(*owner, c.want);
  }
}

TEST(PeerOwner, AFailedLookupRefusesAndAUnixPeerAnswersByItsCredentials) {
  auto listener = peer_listen_on("127.0.0.1");
  ASSERT_TRUE(listener);
  auto conn = peer_connect_to(*listener, "127.0.0.1");
  ASSERT_TRUE(conn);
  tivra_peer_owner::use_ownership_for_tests(
      [](const TcpSocketId&, uid_t) -> std::expected<bool, tivra_peer_owner::PeerOwnerError> {
        return std::unexpected(tivra_peer_owner::PeerOwnerError{"table unreadable"});
      });
  auto refused = tivra_peer_owner::check_peer_is_owner(conn->server.fd);
  tivra_peer_owner::use_ownership_for_tests({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "table unreadable");
  EXPECT_TRUE(tivra_peer_owner::check_peer_is_owner(conn->server.fd)) << "the system answers again";

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  PeerFd a(pair[0]), b(pair[1]);
  EXPECT_TRUE(tivra_peer_owner::check_peer_is_owner(a.fd));
}

class PeerOwnerOfOtherAccount : public ::testing::TestWithParam<tivra_test::OtherAccount> {
 protected:
  void SetUp() override {
    if (!tivra_test::other_account_available(GetParam())) GTEST_SKIP() << "needs root to become another account";
  }
};

TEST_P(PeerOwnerOfOtherAccount, ItsClientAndItsServerAreNotOurs) {
  auto listener = peer_listen_on("127.0.0.1");
  ASSERT_TRUE(listener);
  std::thread client([&] { tivra_test::request_as_other_account(GetParam(), peer_bound_port(listener->fd), "x"); });
  PeerFd accepted(::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC));
  auto theirs = tivra_peer_owner::check_peer_is_owner(accepted.fd);
  accepted = PeerFd();
  client.join();
  ASSERT_FALSE(theirs);
  EXPECT_NE(theirs.error().text.find("belongs to another user"), std::string::npos) << theirs.error().text;

  tivra_test::OtherAccountServer server(GetParam(), "HTTP/1.1 200 OK\r\n\r\n");
  auto where = peer_test_address("127.0.0.1", server.port());
  PeerFd mine(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(mine.fd, reinterpret_cast<sockaddr*>(&where), sizeof(sockaddr_in)), 0);
  auto listener_of_theirs = tivra_peer_owner::check_peer_is_owner(mine.fd);
  ASSERT_FALSE(listener_of_theirs);
  EXPECT_NE(listener_of_theirs.error().text.find("127.0.0.1:" + std::to_string(server.port()) + " belongs to another user"),
            std::string::npos)
      << listener_of_theirs.error().text;
}

INSTANTIATE_TEST_SUITE_P(Accounts, PeerOwnerOfOtherAccount,
                         ::testing::Values(tivra_test::OtherAccount::Real, tivra_test::OtherAccount::StandIn),
                         [](const auto& info) { return tivra_test::other_account_name(info.param); });

}  // namespace
