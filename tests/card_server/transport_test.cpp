// The loopback transport on raw sockets: partial heads, Content-Length
// oddities, short and over-long bodies, browser requests, idle and
// surplus connections.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.hpp"
#include "transport_harness.hpp"

using namespace std::chrono_literals;
namespace srv = rpc_engine::ask_store::server;
using test_net::RawConn;

namespace {

srv::HttpReply echo(const srv::HttpRequest& r) {
  tivra_base::Json body = tivra_base::Json::object();
  body["method"] = r.method;
  body["target"] = r.target;
  body["content_type"] = r.content_type;
  body["body_len"] = r.body.size();
  body["body"] = r.body.size() <= 64 ? r.body : std::string("(long)");
  return {200, body};
}

tivra_base::Json json_of(const std::string& response) {
  return tivra_base::Json::parse(test_net::body_of(response));
}

const std::string kExact413 =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 40\r\n"
    "Connection: close\r\n\r\n{\"ok\":false,\"error\":\"request too large\"}";

// The descriptors of this process that are sockets, and those of them that
// would stay open in a program it starts.
struct SocketDescriptors {
  std::set<int> all, kept_on_exec;
};

SocketDescriptors socket_descriptors() {
  SocketDescriptors found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec).string().rfind("socket:", 0) != 0) continue;
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    found.all.insert(fd);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.kept_on_exec.insert(fd);
  }
  return found;
}

}  // namespace

TEST(Transport, HeadSplitAcrossReadsIsJoined) {
  test_net::TransportHarness h(echo);
  RawConn c(h.port());
  for (std::string_view piece : {"POST /ask HT", "TP/1.1\r\nContent-Type: application/json\r\nContent-Le", "ngth: 5\r\n\r",
                                 "\nhel", "lo"}) {
    ASSERT_TRUE(c.send(piece));
    std::this_thread::sleep_for(20ms);
  }
  auto resp = c.read_all();
  ASSERT_EQ(test_net::status_of(resp), 200) << resp;
  auto j = json_of(resp);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["target"], "/ask");
  EXPECT_EQ(j["content_type"], "application/json");
  EXPECT_EQ(j["body"], "hello");
  EXPECT_NE(resp.find("Connection: close\r\n"), std::string::npos);
}

TEST(Transport, ContentLengthOddities) {
  test_net::TransportHarness h(echo);
  struct Case {
    const char* name;
    std::string request;
    std::string want_body;
  } cases[] = {
      // Unparsable first line: handled as soon as the head is complete,
      // the second (valid) line is never looked at.
      {"bad then good", "POST /ask HTTP/1.1\r\nContent-Length: x1\r\nContent-Length: 4\r\n\r\n", ""},
      // Duplicate lines: the first decides.
      {"duplicate", "POST /ask HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 10\r\n\r\nab", "ab"},
      // Blank before the colon is no Content-Length.
      {"blank before colon", "POST /ask HTTP/1.1\r\nContent-Length : 4\r\n\r\n", ""},
      {"negative", "POST /ask HTTP/1.1\r\nContent-Length: -4\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    RawConn conn(h.port());
    ASSERT_TRUE(conn.send(c.request));  // the connection stays open: no EOF helps the server
    auto resp = conn.read_all();
    ASSERT_EQ(test_net::status_of(resp), 200) << c.name << ": " << resp;
    EXPECT_EQ(json_of(resp)["body"], c.want_body) << c.name;
  }
}

TEST(Transport, ShortBodyIsHandledAtEndOfStream) {
  test_net::TransportHarness h(echo);
  RawConn c(h.port());
  c.send("POST /ask HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\"");
  c.shutdown_write();
  auto resp = c.read_all();
  ASSERT_EQ(test_net::status_of(resp), 200) << resp;
  EXPECT_EQ(json_of(resp)["body"], "{\"a\"");
}

TEST(Transport, EndOfStreamBeforeHeadGivesNoReply) {
  test_net::TransportHarness h(echo);
  RawConn c(h.port());
  c.send("POST /ask HTTP/1.1\r\nContent-Length: 10\r\n");
  c.shutdown_write();
  bool clean = false;
  EXPECT_EQ(c.read_all(&clean), "");
  EXPECT_TRUE(clean);
}

TEST(Transport, OverLongBodyGetsTheExact413) {
  test_net::TransportHarness h(echo);
  RawConn c(h.port());
  std::string req = "POST /ask HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(70'000, 'x');
  c.send(req);
  EXPECT_EQ(c.read_all(), kExact413);
}

TEST(Transport, CompleteRequestJustOverTheLimitIsHandled) {
  // Sent in one piece, the whole request can arrive in the read that
  // completes it: completeness is checked before the limit.
  test_net::TransportHarness h(echo);
  std::string head = "POST /ask HTTP/1.1\r\nContent-Length: 65540\r\n\r\n";
  std::string body(65'540, 'y');
  RawConn c(h.port());
  c.send(head + body);
  auto resp = c.read_all();
  // Either handled (completed by the read that crossed the limit) or
  // refused while still incomplete; never a hang or a broken reply.
  int status = test_net::status_of(resp);
  EXPECT_TRUE(status == 200 || resp == kExact413) << resp.substr(0, 200);
}

TEST(Transport, UploadPathGetsTheLargeLimitWhateverTheQueryOrMethod) {
  test_net::TransportHarness h(echo);
  for (std::string method : {"POST", "GET"}) {
    RawConn c(h.port());
    std::string body(200'000, 'z');
    c.send(method + " /upload?name=x HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + body.substr(0, 100'000));
    std::this_thread::sleep_for(30ms);
    c.send(body.substr(100'000));
    auto resp = c.read_all();
    ASSERT_EQ(test_net::status_of(resp), 200) << method;
    EXPECT_EQ(json_of(resp)["body_len"], 200'000u);
  }
}

TEST(Transport, PipelinedSecondRequestIsNeverRead) {
  std::atomic<int> calls{0};
  test_net::TransportHarness h([&](const srv::HttpRequest& r) {
    ++calls;
    return echo(r);
  });
  auto resp = test_net::request(h.port(), "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(json_of(resp)["target"], "/a");
  EXPECT_EQ(calls.load(), 1);
}

TEST(Transport, BrowserRequestsAreForbiddenBeforeRouting) {
  std::atomic<int> calls{0};
  test_net::TransportHarness h([&](const srv::HttpRequest& r) {
    ++calls;
    return echo(r);
  });
  for (std::string header : {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site", "Host: evil.example:8097"}) {
    auto resp = test_net::request(h.port(), "POST /approval/mode HTTP/1.1\r\n" + header +
                                                "\r\nContent-Length: 22\r\n\r\n{\"value\":\"full_auto\"}");
    EXPECT_EQ(test_net::status_of(resp), 403) << header;
    EXPECT_EQ(test_net::body_of(resp), R"({"ok":false,"error":"forbidden"})");
  }
  EXPECT_EQ(calls.load(), 0);
  for (std::string header : {"Host: 127.0.0.1:8097", "Host: localhost", "Sec-Fetch-Site: none", "X-Other: 1"}) {
    auto resp = test_net::request(h.port(), "GET /health HTTP/1.1\r\n" + header + "\r\n\r\n");
    EXPECT_EQ(test_net::status_of(resp), 200) << header;
  }
}

TEST(Transport, IdleClientIsDroppedWithoutReply) {
  srv::TransportSettings s;
  s.idle_timeout = 200ms;
  test_net::TransportHarness h(echo, s);
  RawConn c(h.port());
  c.send("POST /ask HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
  auto start = std::chrono::steady_clock::now();
  bool clean = false;
  EXPECT_EQ(c.read_all(&clean), "");
  EXPECT_TRUE(clean);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// At the cap the oldest connection still sending its request is closed for
// the newcomer; only when every open connection is being answered is the
// newcomer refused.
TEST(Transport, AtTheCapTheOldestIdleConnectionMakesRoom) {
  srv::TransportSettings s;
  s.max_connections = 4;
  test_net::TransportHarness h(echo, s);
  std::vector<RawConn> idle;
  for (int i = 0; i < 4; ++i) {
    idle.emplace_back(h.port());
    ASSERT_TRUE(idle.back().send("GET /x HTTP/1.1\r\n"));  // never finishes its head
  }
  auto health = test_net::request(h.port(), "GET /health HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test_net::status_of(health), 200) << health;
  EXPECT_EQ(idle[0].read_all(), "");
  EXPECT_FALSE(idle[0].timed_out()) << "the oldest idle connection is closed";
  // The others are still served.
  ASSERT_TRUE(idle[3].send("\r\n"));
  EXPECT_EQ(test_net::status_of(idle[3].read_all()), 200);
}

TEST(Transport, WithEveryConnectionBeingAnsweredANewcomerGets503) {
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  srv::TransportSettings s;
  s.max_connections = 2;
  test_net::TransportHarness h(
      [&](const srv::HttpRequest& r) {
        ++running;
        while (!release) std::this_thread::sleep_for(5ms);
        return echo(r);
      },
      s);
  std::vector<RawConn> busy;
  for (int i = 0; i < 2; ++i) {
    busy.emplace_back(h.port());
    ASSERT_TRUE(busy.back().send("GET /slow HTTP/1.1\r\n\r\n"));
  }
  while (running < 2) std::this_thread::sleep_for(5ms);
  auto refused = test_net::request(h.port(), "GET /health HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test_net::status_of(refused), 503) << refused;
  EXPECT_EQ(test_net::body_of(refused), R"({"ok":false,"error":"too many connections"})");
  release = true;
  for (auto& c : busy) EXPECT_EQ(test_net::status_of(c.read_all()), 200);
}

// A byte now and then keeps the idle time-out from firing, but not the
// deadlines: the head must be whole soon after connecting, the body within
// a time that grows with its declared size.
TEST(Transport, TricklingClientsMeetTheHeadAndBodyDeadlines) {
  srv::TransportSettings s;
  s.idle_timeout = 10s;
  s.head_deadline = 400ms;
  s.body_deadline_base = 400ms;
  test_net::TransportHarness h(echo, s);
  struct Case {
    const char* name;
    std::string first;
  };
  for (const Case& c : {Case{"head", "GET /x HTTP/1.1\r\n"},
                        Case{"body", "POST /ask HTTP/1.1\r\nContent-Length: 100\r\n\r\n{"}}) {
    SCOPED_TRACE(c.name);
    RawConn conn(h.port(), 8000);
    ASSERT_TRUE(conn.send(c.first));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      for (int i = 0; i < 150 && !stop; ++i) {
        std::this_thread::sleep_for(50ms);
        if (!conn.send("x")) break;
      }
    });
    EXPECT_EQ(conn.read_all(), "");
    EXPECT_FALSE(conn.timed_out()) << "closed by the server, not by the test's receive time-out";
    stop = true;
    trickle.join();
  }
}

// A huge head is read once, not again after every chunk of the body.
TEST(Transport, LargeHeadFollowedByASlowBodyIsHandled) {
  test_net::TransportHarness h(echo);
  RawConn conn(h.port(), 60000);
  std::string head = "POST /upload HTTP/1.1\r\nContent-Length: 2000\r\nX-Pad: " + std::string(12u << 20, 'p') +
                     "\r\n\r\n";
  ASSERT_TRUE(conn.send(head));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(conn.send(std::string(100, 'b')));
    std::this_thread::sleep_for(5ms);
  }
  auto resp = conn.read_all();
  ASSERT_EQ(test_net::status_of(resp), 200) << resp.substr(0, 200);
  EXPECT_EQ(json_of(resp)["body_len"], 2000);
}

TEST(Transport, HandlerExceptionBecomes500) {
  test_net::TransportHarness h([](const srv::HttpRequest&) -> srv::HttpReply { throw std::runtime_error("boom"); });
  auto resp = test_net::request(h.port(), "GET /x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test_net::status_of(resp), 500);
}

TEST(Transport, BindConflictIsReportedAsAddressInUse) {
  test_net::TransportHarness h(echo);
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  EXPECT_EQ(srv::bind_loopback(a, h.port()), boost::asio::error::address_in_use);
}

// A program started while the server runs gets neither its listener nor a
// connection it accepted: both close on exec from the moment they exist.
TEST(Transport, TheListenerAndItsConnectionsCloseOnExec) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
  const SocketDescriptors before = socket_descriptors();
  test_net::TransportHarness h(echo);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(h.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string head = "POST /ask HTTP/1.1\r\n";
  ASSERT_EQ(::send(client, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The listener, the client and the connection the server took.
  SocketDescriptors during;
  for (int i = 0; i < 500 && (during = socket_descriptors()).all.size() < before.all.size() + 3; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(during.all.size(), before.all.size() + 3);
  EXPECT_EQ(during.kept_on_exec, before.kept_on_exec);
  ::close(client);
}

// Out of descriptors, the listener cannot take a waiting connection; it
// keeps trying, and once descriptors are freed that connection and the
// next are answered. In a forked process of its own, since the whole
// process runs short.
TEST(Transport, AShortageOfDescriptorsIsWaitedOutNotTheEndOfTheListener) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int status = [] {
      test_net::TransportHarness h(echo);
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (client < 0) return 1;
      rlimit before{};
      if (::getrlimit(RLIMIT_NOFILE, &before) != 0) return 2;
      // No free number below the lowered limit: the connection's accept
      // fails with EMFILE.
      rlimit lowered = before;
      lowered.rlim_cur = static_cast<rlim_t>(client) + 8;
      if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 3;
      std::vector<int> fillers;
      for (int fd; (fd = ::fcntl(client, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
      if (errno != EMFILE) return 4;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(h.port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 5;
      // Let the listener meet the shortage a few times.
      std::this_thread::sleep_for(500ms);
      for (int fd : fillers) ::close(fd);
      if (::setrlimit(RLIMIT_NOFILE, &before) != 0) return 6;
      const std::string head = "GET /waited HTTP/1.1\r\n\r\n";
      if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return 7;
      timeval tv{20, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string reply;
      char buf[4096];
      for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
      ::close(client);
      if (test_net::status_of(reply) != 200 || json_of(reply)["target"] != "/waited") return 8;
      return test_net::status_of(test_net::request(h.port(), "GET /next HTTP/1.1\r\n\r\n")) == 200 ? 0 : 9;
    }();
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
