// Load benchmark of the card server over loopback HTTP.
//
// The parent process runs a card server (with its push hook sending to a
// local fake relay) on a free port, then starts itself again as the client
// process: 8 threads send a fixed number of requests each way (GET /health,
// POST /ask/claim-approval, then POST /ask with fresh gate keys) and report
// requests per second and p50/p99 latency. Claims are compared with /health
// of the same run (the transport's own ceiling), and posting an ask with
// the rate of bare durable SQLite commits on the same disk (its floor of
// cost: each post commits once with synchronous=FULL).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fake_push/fake_push_server.hpp"
#include "rpc_engine/ask_store/serve.hpp"
#include "rpc_engine/persist/card_hooks.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/encoding.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One request on a fresh connection; the status, or 0 on a transport error.
int one_request(std::uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (reply.size() < 12) return 0;
  return std::atoi(reply.c_str() + 9);
}

std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ask_body(int client, int i) {
  return R"({"source":"hook","blocking":true,"gate_key":"bench-)" + std::to_string(client) + "-" + std::to_string(i) +
         R"(","window":{"tmux_session":"mobile","window_id":"@)" + std::to_string(client) +
         R"(","window_index":1},"tool":"Bash","command":"rm -rf ./build","risk_class":"destructive",)"
         R"("headline":"Delete the build folder","work_context":"Claude wants to remove the build folder so it can rebuild it.",)"
         R"("why_gated":"It deletes files.","the_other_side":"The next build makes it again.",)"
         R"("options":[{"number":1,"label":"Yes","role":"approve"},{"number":2,"label":"No","role":"deny"}]})";
}

// The client process: runs one phase and prints one result line.
int run_clients(std::uint16_t port, const std::string& phase, int per_client, int clients) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<int> errors{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; i < per_client; ++i) {
        std::string req = phase == "health" ? std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                          : phase == "claim"  ? post("/ask/claim-approval", R"({"gate_key":"bench-claim"})")
                                              : post("/ask", ask_body(c, i));
        auto t0 = Clock::now();
        int status = one_request(port, req);
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (status != 200) ++errors;
      }
    });
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, std::size_t(p * all.size()))]; };
  std::printf("%-6s requests=%zu clients=%d errors=%d req/s=%.0f p50=%.2fms p99=%.2fms\n", phase.c_str(), all.size(),
              clients, errors.load(), all.size() / secs, pct(0.50), pct(0.99));
  return errors.load() == 0 ? 0 : 1;
}

// Durable single-row commits on a file beside the store: WAL and
// synchronous=FULL, as the store uses them.
void bare_commits(const std::filesystem::path& dir, int count) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "bare-commit.sqlite3").c_str(), &db) != SQLITE_OK) return;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t(v TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES (?1)", -1, &insert, nullptr);
  const std::string row(600, 'r');  // about the size of an ask's fields
  std::vector<double> latencies;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    sqlite3_bind_text(insert, 1, row.c_str(), static_cast<int>(row.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies[std::min(latencies.size() - 1, std::size_t(p * latencies.size()))]; };
  std::printf("commit bare SQLite commits=%d commits/s=%.0f p50=%.2fms p99=%.2fms (one writer, same disk)\n", count,
              count / secs, pct(0.50), pct(0.99));
}

int spawn_client(const char* self, std::uint16_t port, const char* phase, int per_client, int clients) {
  std::string p = std::to_string(port), n = std::to_string(per_client), c = std::to_string(clients);
  const char* argv[] = {self, "--client", p.c_str(), phase, n.c_str(), c.c_str(), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, self, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "--client")
    return run_clients(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));

  auto home = std::filesystem::temp_directory_path() / ("tivra-bench-" + tivra_base::uuid4_hex().substr(0, 10));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  auto db = home / ".claude" / "asks-keln.sqlite3";
  ::setenv("TIVRA_KELN_ASK_DB", db.c_str(), 1);
  ::setenv("TIVRA_PERSIST_LOG", (home / "persist.log").c_str(), 1);
  ::setenv("TIVRA_TRUST_STORE_PATH", (home / "trust.json").c_str(), 1);
  fake_push::FakePushServer relay;
  ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
  ::setenv("TIVRA_PUSH_APPROVAL_URL", relay.url().c_str(), 1);
  ::setenv("TIVRA_PUSH_APPROVAL_TOKEN", "bench-token", 1);
  // The push hook logs each push to standard error; keep the report readable.
  std::freopen((home / "server.log").c_str(), "a", stderr);

  rpc_engine::persist::CardHookOptions options;
  options.read_target = [] { return rpc_engine::persist::PushTarget{"bench-owner", std::nullopt}; };
  auto server = rpc_engine::ask_store::server::AskServer::with_push_and_clear(
      db, rpc_engine::persist::card_push_hook(db, options), rpc_engine::persist::card_clear_hook(options));
  if (!server) {
    std::printf("store: %s\n", server.error().message().c_str());
    return 1;
  }
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  boost::asio::thread_pool pool(8);
  std::promise<std::uint16_t> bound;
  auto fut = bound.get_future();
  rpc_engine::ask_store::server::TransportSettings settings;
  settings.max_connections = 256;
  boost::asio::co_spawn(io,
                        rpc_engine::ask_store::server::serve(*server, 0, {io.get_executor(), pool.get_executor()},
                                                             settings, [&](std::uint16_t p) { bound.set_value(p); }),
                        boost::asio::detached);
  std::vector<std::thread> io_threads;
  for (int i = 0; i < 4; ++i) io_threads.emplace_back([&] { io.run(); });
  auto port = fut.get();

  std::printf("card server on 127.0.0.1:%u, 8 concurrent clients in a second process\n", port);
  std::fflush(stdout);
  int rc = spawn_client(argv[0], port, "health", 2'500, 8);
  rc |= spawn_client(argv[0], port, "claim", 2'500, 8);
  rc |= spawn_client(argv[0], port, "ask", 250, 8);
  bare_commits(db.parent_path(), 1'000);
  std::printf("goal: claim req/s >= 50%% of health req/s, claim p99 < 5 ms, no errors; ask req/s near commits/s\n");
  std::printf("fake relay received %zu pushes\n", relay.received().size());

  io.stop();
  for (auto& t : io_threads) t.join();
  pool.join();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
