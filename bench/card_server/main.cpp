// Load benchmark of the card server over loopback HTTP.
//
// The parent process runs a card server as the desktop runs it (sockets on
// four I/O threads, routes on the card server's own pool, its push hook
// sending to a local fake relay) on a free port, then starts itself again
// as the client process: 8 threads send a fixed number of requests each way
// (GET /health, POST /ask/claim-approval, then POST /ask with fresh gate
// keys) and report requests per second and p50/p99 latency. Claims are
// compared with /health of the same run (the transport's own ceiling), and
// posting an ask with the rate of bare durable SQLite commits on the same
// disk (its floor of cost: each post commits once with synchronous=FULL).
//
// Then the same health checks and claims run beside 16 slow phone reports:
// real "metrics.claudeCredits" requests through the phone's router, whose
// agent (the test fake, built beside this program) waits for a latch file
// until the measurement is done. Their latency is shown next to the idle
// figures of the same run.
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
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fake_push/fake_push_server.hpp"
#include "rpc_engine/ask_store/route_pool.hpp"
#include "rpc_engine/ask_store/serve.hpp"
#include "rpc_engine/persist/card_hooks.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/json.hpp"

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

// What one client run measured.
struct Figures {
  std::size_t requests = 0;
  int errors = 0;
  double per_second = 0, p50 = 0, p99 = 0;
};

// The client process: runs one phase and prints its figures on one line.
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
  std::printf("%zu %d %.1f %.4f %.4f\n", all.size(), errors.load(), all.size() / secs, pct(0.50), pct(0.99));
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

// Runs one phase in a client process and reads its figures.
std::optional<Figures> spawn_client(const char* self, std::uint16_t port, const char* phase, int per_client,
                                    int clients) {
  std::string p = std::to_string(port), n = std::to_string(per_client), c = std::to_string(clients);
  const char* argv[] = {self, "--client", p.c_str(), phase, n.c_str(), c.c_str(), nullptr};
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid;
  const bool spawned = ::posix_spawn(&pid, self, &fa, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t got; spawned && (got = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(got));
  ::close(out[0]);
  if (!spawned) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  Figures f;
  if (std::sscanf(text.c_str(), "%zu %d %lf %lf %lf", &f.requests, &f.errors, &f.per_second, &f.p50, &f.p99) != 5)
    return std::nullopt;
  return f;
}

void print_load(const char* phase, const std::optional<Figures>& f) {
  if (!f) {
    std::printf("%-6s client failed\n", phase);
    return;
  }
  std::printf("%-6s requests=%zu clients=8 errors=%d req/s=%.0f p50=%.2fms p99=%.2fms\n", phase, f->requests,
              f->errors, f->per_second, f->p50, f->p99);
}

// Agent runs in print mode so far, from the fake agent's log.
int print_runs(const std::filesystem::path& log) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    auto run = tivra_base::Json::parse(line, nullptr, false);
    if (!run.is_object() || !run["argv"].is_array()) continue;
    for (const auto& arg : run["argv"])
      if (arg == "-p") ++n;
  }
  return n;
}

template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

constexpr int kSlowReports = 16;

struct Round {
  std::optional<Figures> health, claim;
};

Round measure_round(const char* self, std::uint16_t port, int per_client) {
  Round r;
  r.health = spawn_client(self, port, "health", per_client, 8);
  r.claim = spawn_client(self, port, "claim", per_client, 8);
  return r;
}

// Health checks and claims with no report in flight, beside 16 slow
// reports, and with none again once they answered (how far the machine
// itself drifted), side by side.
int beside_slow_reports(const char* self, std::uint16_t port, boost::asio::io_context& io,
                        const std::filesystem::path& home) {
  const auto latch = home / "agent-latch";
  const auto agent_log = home / "agent-log.jsonl";
  const tivra_base::Json rule = {{"contains", "say OK"}, {"wait_for_file", latch.string()}, {"stdout", "OK"}};
  const tivra_base::Json scenario = {{"rules", tivra_base::Json::array({rule})}};
  ::setenv("TIVRA_EXTRA_BIN_DIRS", BENCH_FAKE_CLAUDE_DIR, 1);
  ::setenv("FAKE_CLAUDE_SCENARIO_JSON", scenario.dump().c_str(), 1);
  ::setenv("FAKE_CLAUDE_LOG", agent_log.c_str(), 1);
  // Two phases of 8,000 requests take a few seconds: well inside the
  // reports' 20 s deadline, so they are all still waiting throughout.
  constexpr int kPerClient = 1'000;

  const Round before = measure_round(self, port, kPerClient);

  // The phone's reports, through the desktop's router as the relay link
  // hands them over.
  static const rpc_engine::Handlers handlers = rpc_engine::desktop_handlers();
  struct Answers {
    std::atomic<int> all{0}, from_agent{0};
  };
  auto answers = std::make_shared<Answers>();  // shared: a report may outlive a failed wait
  for (int i = 0; i < kSlowReports; ++i) {
    auto report = rpc_engine::dispatch(handlers, "metrics.claudeCredits", "bench", tivra_base::Json::object());
    boost::asio::co_spawn(io, std::move(report), [answers](std::exception_ptr, rpc_engine::RpcResult r) {
      if (r && (*r)["models"]["sonnet"]["state"] == "ok") ++answers->from_agent;
      ++answers->all;
    });
  }
  const bool in_flight = wait_until([&] { return print_runs(agent_log) >= kSlowReports; }, std::chrono::seconds(60));
  Round busy;
  int answered_during = -1;
  if (in_flight) {
    busy = measure_round(self, port, kPerClient);
    answered_during = answers->all.load();
  }
  std::ofstream(latch).put('\n');
  const bool all_answered = wait_until([&] { return answers->all.load() == kSlowReports; }, std::chrono::seconds(60));
  const Round after = measure_round(self, port, kPerClient);

  std::printf("\nhealth and claims beside slow phone reports (metrics.claudeCredits, agent waiting), 8 clients x %d "
              "requests each:\n",
              kPerClient);
  std::printf("%-6s %-25s %-25s %-25s %s\n", "", "0 reports in flight", "16 slow reports", "0 reports, after",
              "p99 busy/idle");
  auto row = [](const char* phase, const std::optional<Figures>& idle, const std::optional<Figures>& busy,
                const std::optional<Figures>& again) {
    auto cell = [](const std::optional<Figures>& f) {
      char text[64];
      if (!f) return std::string("failed");
      std::snprintf(text, sizeof text, "p50=%.2fms p99=%.2fms", f->p50, f->p99);
      return std::string(text);
    };
    std::printf("%-6s %-25s %-25s %-25s", phase, cell(idle).c_str(), cell(busy).c_str(), cell(again).c_str());
    if (idle && busy && idle->p99 > 0) std::printf(" %.2fx", busy->p99 / idle->p99);
    std::printf("\n");
  };
  row("health", before.health, busy.health, after.health);
  row("claim", before.claim, busy.claim, after.claim);
  std::printf("reports in flight at the start: %s; answered during the measurement: %d; answered from the agent "
              "after the latch: %d of %d\n",
              in_flight ? "16" : "fewer than 16", answered_during, answers->from_agent.load(), kSlowReports);
  std::printf("goal: p99 beside 16 slow reports within 2x of the idle p99, no errors, no report answered during the "
              "measurement\n");

  const auto clean = [](const Round& r) {
    return r.health && r.claim && r.health->errors == 0 && r.claim->errors == 0;
  };
  return in_flight && all_answered && answered_during == 0 && clean(before) && clean(busy) && clean(after) ? 0 : 1;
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
  std::promise<std::uint16_t> bound;
  auto fut = bound.get_future();
  // As the desktop serves it: sockets on the I/O threads, routes on the
  // card server's own pool.
  rpc_engine::ask_store::server::TransportExecutors executors{io.get_executor(),
                                                              rpc_engine::ask_store::server::route_executor()};
  boost::asio::co_spawn(io,
                        rpc_engine::ask_store::server::serve(*server, 0, executors, {},
                                                             [&](std::uint16_t p) { bound.set_value(p); }),
                        boost::asio::detached);
  std::vector<std::thread> io_threads;
  for (int i = 0; i < 4; ++i) io_threads.emplace_back([&] { io.run(); });
  auto port = fut.get();

  std::printf("card server on 127.0.0.1:%u, 8 concurrent clients in a second process\n", port);
  std::fflush(stdout);
  int rc = 0;
  for (const char* phase : {"health", "claim", "ask"}) {
    auto f = spawn_client(argv[0], port, phase, phase == std::string("ask") ? 250 : 2'500, 8);
    print_load(phase, f);
    if (!f || f->errors != 0) rc = 1;
  }
  bare_commits(db.parent_path(), 1'000);
  std::printf("goal: claim req/s >= 50%% of health req/s, claim p99 < 5 ms, no errors; ask req/s near commits/s\n");
  std::printf("fake relay received %zu pushes\n", relay.received().size());
  std::fflush(stdout);
  rc |= beside_slow_reports(argv[0], port, io, home);

  io.stop();
  for (auto& t : io_threads) t.join();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
