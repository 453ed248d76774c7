// The card-server supervisor against real sockets: an incumbent on the
// port, a port held by a stranger, a store that cannot be opened.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "raw_client.hpp"
#include "rpc_engine/ask_store/http_transport.hpp"
#include "rpc_engine/persist/card_server_supervisor.hpp"
#include "test_env.hpp"
#include "tivra_test/other_account.hpp"

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace persist = rpc_engine::persist;

namespace {

// A listener that answers every connection with fixed bytes after a delay
// (or never, when `reply` is empty), on a free port.
class LineServer {
 public:
  explicit LineServer(std::string reply, std::chrono::milliseconds delay = 0ms, std::uint16_t port = 0,
                      bool accept = true)
      : reply_(std::move(reply)), delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (accept)
      thread_ = std::thread([this] {
        for (;;) {
          int c = ::accept(fd_, nullptr, nullptr);
          if (c < 0 || stop_) {
            if (c >= 0) ::close(c);
            return;
          }
          char buf[256];
          ::recv(c, buf, sizeof buf, 0);
          std::this_thread::sleep_for(delay_);
          if (!reply_.empty()) ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
          ::close(c);
        }
      });
  }
  ~LineServer() { stop(); }
  void stop() {
    if (fd_ < 0) return;
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::string reply_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  persist::SupervisorLog sink() {
    return [this](std::string_view level, std::string_view msg) {
      std::lock_guard lk(mu);
      lines.push_back(std::string(level) + " " + std::string(msg));
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lk(mu);
    return lines;
  }
};

persist::SupervisorTimings fast() {
  persist::SupervisorTimings t;
  t.store_retry = 20ms;
  t.port_retry = 20ms;
  t.incumbent_poll = 50ms;
  t.probe_step = 150ms;
  return t;
}

bool probe(std::uint16_t port, std::chrono::milliseconds step = 200ms) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, persist::health_probe_200(port, step), asio::use_future);
  io.run();
  return fut.get();
}

// Builds, on each attempt (counted in `builds`), a server that answers
// every request with an empty 200.
persist::BuildCardServer plain_server_build(asio::io_context& io, asio::thread_pool& pool, int& builds) {
  return [&]() -> std::expected<persist::ServeOnPort, std::string> {
    ++builds;
    return persist::ServeOnPort([&](std::uint16_t port) {
      return rpc_engine::ask_store::server::serve_http(
          {io.get_executor(), pool.get_executor()}, port,
          [](const rpc_engine::ask_store::server::HttpRequest&) { return rpc_engine::ask_store::server::HttpReply{}; },
          {});
    });
  };
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(HealthProbe, AnswersOnlyForATimely200) {
  // A step far above what an answer takes even on a machine whose cores are
  // all busy, and a late answer well past it: the verdict never depends on
  // how fast the test's own server thread is scheduled.
  constexpr auto kStep = 2000ms;
  struct Case {
    std::string reply;
    std::chrono::milliseconds delay;
    bool want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0ms, true},
      {"HTTP/1.0 200 and then some more text that goes on", 0ms, true},
      {"HTTP/1.1 404 Not Found\r\n\r\n", 0ms, false},
      {"HTTP/2.0 200 OK\r\n\r\n", 0ms, false},
      {"HTTP/1.1 20", 0ms, false},
      {"HTTP/1.1 200 OK\r\n\r\n", kStep + 1500ms, false},  // past the read limit
      {"", 0ms, false},                                   // accepts, never replies
  };
  for (const auto& c : cases) {
    LineServer s(c.reply, c.delay);
    EXPECT_EQ(probe(s.port(), kStep), c.want) << c.reply << " after " << c.delay.count() << "ms";
  }
  LineServer closed("");
  auto port = closed.port();
  closed.stop();
  EXPECT_FALSE(probe(port, kStep));
}

TEST(Supervisor, ThreeStoreFailuresGiveUpWithSentinel) {
  test_env::FreshHome home("sup-store");
  ::unsetenv("TIVRA_CARDSERVER_DEAD_FILE");
  LineServer free_port("");  // learn a free port, then release it
  auto port = free_port.port();
  free_port.stop();
  LogLines log;
  int builds = 0;
  asio::io_context io;
  auto done = asio::co_spawn(io,
                             persist::supervise_card_server(
                                 "/nowhere/asks.sqlite3", port,
                                 [&]() -> std::expected<persist::ServeOnPort, std::string> {
                                   ++builds;
                                   return std::unexpected(std::string("sqlite error: unable to open database file"));
                                 },
                                 log.sink(), fast()),
                             asio::use_future);
  io.run();
  done.get();
  EXPECT_EQ(builds, 3);
  auto lines = log.snapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARN card server: ask-store init failed at /nowhere/asks.sqlite3 (attempt 1/3); retrying in 0s: "
                      "sqlite error: unable to open database file");
  EXPECT_TRUE(lines[1].starts_with("WARN card server: ask-store init failed at /nowhere/asks.sqlite3 (attempt 2/3)"));
  EXPECT_TRUE(lines[2].starts_with("ERROR card server PERMANENTLY UNAVAILABLE — ask-store init failed at "
                                   "/nowhere/asks.sqlite3 after 3 attempts; giving up: sqlite error"));
  auto sentinel = read_text(home / ".claude/tivra-cardserver-dead");
  EXPECT_TRUE(sentinel.starts_with("card server gave up at ")) << sentinel;
  EXPECT_TRUE(sentinel.ends_with("+00:00\n")) << sentinel;
}

TEST(Supervisor, PortHeldByAStrangerGivesUpAfterThreeConflicts) {
  test_env::FreshHome home("sup-port");
  auto sentinel_path = home / "new/folder/dead";
  ::setenv("TIVRA_CARDSERVER_DEAD_FILE", sentinel_path.c_str(), 1);
  LineServer stranger("", 0ms, 0, /*accept=*/false);  // holds the port, never answers
  LogLines log;
  asio::io_context io;
  asio::thread_pool pool(1);
  int builds = 0;
  auto build = plain_server_build(io, pool, builds);
  auto done = asio::co_spawn(io, persist::supervise_card_server("db", stranger.port(), build, log.sink(), fast()),
                             asio::use_future);
  io.run();
  done.get();
  pool.join();
  EXPECT_EQ(builds, 3);
  auto lines = log.snapshot();
  ASSERT_EQ(lines.size(), 3u);
  auto p = std::to_string(stranger.port());
  EXPECT_EQ(lines[0], "WARN card server: bind " + p + " in use (attempt 1/3); retrying in 0s");
  EXPECT_EQ(lines[1], "WARN card server: bind " + p + " in use (attempt 2/3); retrying in 0s");
  EXPECT_EQ(lines[2], "ERROR card server unavailable — port conflict on " + p + " after 3 attempts; giving up");
  EXPECT_TRUE(read_text(sentinel_path).starts_with("card server gave up at "));
}

TEST(Supervisor, LeavesAnIncumbentAloneThenTakesOver) {
  test_env::FreshHome home("sup-inc");
  auto incumbent = std::make_unique<LineServer>("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  auto port = incumbent->port();
  LogLines log;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  asio::thread_pool pool(1);
  std::atomic<int> builds{0};
  auto build = [&]() -> std::expected<persist::ServeOnPort, std::string> {
    ++builds;
    return persist::ServeOnPort([&](std::uint16_t p) {
      return rpc_engine::ask_store::server::serve_http(
          {io.get_executor(), pool.get_executor()}, p,
          [](const rpc_engine::ask_store::server::HttpRequest&) {
            return rpc_engine::ask_store::server::HttpReply{200, {{"ok", true}}};
          },
          {});
    });
  };
  // The incumbent answers from a thread of this test: its probe gets a step
  // far above what an answer takes on a machine whose cores are all busy,
  // so that a late thread is never taken for a server gone silent.
  auto timings = fast();
  timings.probe_step = 2000ms;
  asio::co_spawn(io, persist::supervise_card_server("db", port, build, log.sink(), timings), asio::detached);
  std::thread runner([&] { io.run(); });
  // Wait for the first probe's verdict (slow under a loaded machine).
  for (int i = 0; i < 500 && log.snapshot().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(builds.load(), 0);
  EXPECT_EQ(log.snapshot().size(), 1u);
  EXPECT_TRUE(!log.snapshot().empty() && log.snapshot()[0].starts_with("INFO card server: port " + std::to_string(port) +
                                            " already serving /health — another server owns it"));
  incumbent.reset();
  // The supervisor notices, binds and serves on the freed port.
  std::string resp;
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       test_net::status_of(resp) != 200 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(30ms);
    resp = test_net::request(port, "GET /health HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(test_net::status_of(resp), 200);
  EXPECT_EQ(builds.load(), 1);
  auto lines = log.snapshot();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "WARN card server: incumbent on " + std::to_string(port) +
                          " stopped answering /health — attempting in-process (re)bind");
  io.stop();
  runner.join();
  pool.join();
}

// A server of another account on the port, however well it answers, is
// neither asked nor given way to: the supervisor says so and tries to bind
// its own, as for a busy port, until it gives up.
class SupervisorBesideOtherAccount : public ::testing::TestWithParam<tivra_test::OtherAccount> {
 protected:
  void SetUp() override {
    if (!tivra_test::other_account_available(GetParam())) GTEST_SKIP() << "needs root to become another account";
  }
};

TEST_P(SupervisorBesideOtherAccount, NeverGivesWayToItsServer) {
  test_env::FreshHome home("sup-other");
  auto sentinel_path = home / "dead";
  ::setenv("TIVRA_CARDSERVER_DEAD_FILE", sentinel_path.c_str(), 1);
  tivra_test::OtherAccountServer theirs(GetParam(), tivra_test::approving_card_server_reply());
  const auto port = theirs.port();
  EXPECT_FALSE(probe(port));

  LogLines log;
  asio::io_context io;
  asio::thread_pool pool(1);
  int builds = 0;
  auto build = plain_server_build(io, pool, builds);
  auto done = asio::co_spawn(io, persist::supervise_card_server("db", port, build, log.sink(), fast()), asio::use_future);
  io.run();
  done.get();
  pool.join();

  EXPECT_EQ(builds, 3);
  auto lines = log.snapshot();
  ASSERT_EQ(lines.size(), 6u);
  const auto p = std::to_string(port);
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_TRUE(lines[i].starts_with("WARN card server: port " + p + " is held by a socket that is not this user's ("))
        << lines[i];
    EXPECT_TRUE(lines[i].ends_with(") — not trusting it; trying to bind our own")) << lines[i];
  }
  EXPECT_EQ(lines[1], "WARN card server: bind " + p + " in use (attempt 1/3); retrying in 0s");
  EXPECT_EQ(lines[3], "WARN card server: bind " + p + " in use (attempt 2/3); retrying in 0s");
  EXPECT_EQ(lines[5], "ERROR card server unavailable — port conflict on " + p + " after 3 attempts; giving up");
  EXPECT_TRUE(read_text(sentinel_path).starts_with("card server gave up at "));
  EXPECT_EQ(theirs.connections(4), std::vector<std::uint32_t>(4, 0)) << "it was never asked anything";
}

INSTANTIATE_TEST_SUITE_P(Accounts, SupervisorBesideOtherAccount,
                         ::testing::Values(tivra_test::OtherAccount::Real, tivra_test::OtherAccount::StandIn),
                         [](const auto& info) { return tivra_test::other_account_name(info.param); });
