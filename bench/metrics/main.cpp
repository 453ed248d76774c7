// metrics.claudeUsage over 4,000 generated transcripts (400 MB) and
// decisions.feed over a 100,000-line decision log (a process's first
// reading, later calls while the hook appends, the first call after the
// desktop read the log ahead as it started, and beside an ask store of
// 20,000 cards), each timed next to a plain sequential read of the same
// bytes in the same run. Aim: each report within 2x its read.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rpc_engine/decisions/feed.hpp"
#include "rpc_engine/decisions/log_index.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_ask_store/store.hpp"

#include "../common/bench_timing.hpp"

namespace fs = std::filesystem;
using bench_timing::Clock;
using bench_timing::median;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of the process (user and system, all threads): steadier than wall time on a
// shared machine.
double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads every file start to end in 1 MiB blocks; returns the byte count.
std::uint64_t plain_read(const std::vector<fs::path>& files) {
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::uint64_t>(n);
    ::close(fd);
  }
  return total;
}

// One transcript of about `bytes`: user turns with long tool output and
// assistant turns with text and a usage record.
std::string transcript(std::int64_t now, std::size_t bytes, int seed) {
  std::string out;
  const std::string filler(1500, 'x');
  int i = 0;
  while (out.size() < bytes) {
    const std::string ts = rpc_engine::metrics::format_unix_iso8601(now - (seed * 97 + i * 13) % 2000000);
    if (i % 2 == 0) {
      out += fmt::format(
          R"({{"parentUuid":"p{}","type":"user","timestamp":"{}","message":{{"role":"user","content":[{{"type":"tool_result","content":"{} \"quoted\" line\n{}"}}]}}}})",
          i, ts, filler, filler);
    } else {
      out += fmt::format(
          R"({{"parentUuid":"p{}","type":"assistant","timestamp":"{}","message":{{"model":"claude-{}","role":"assistant","content":[{{"type":"text","text":"{}"}}],"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{}}}}}}})",
          i, ts, i % 3 == 0 ? "opus-4-7" : "sonnet-4-6", filler, i, i * 2, i * 30, i % 50);
    }
    out += '\n';
    ++i;
  }
  return out;
}

void report(const char* what, double report_s, double read_s, double report_cpu, double read_cpu,
            std::uint64_t bytes) {
  const double ratio = read_s > 0 ? report_s / read_s : 0;
  const double cpu_ratio = read_cpu > 0 ? report_cpu / read_cpu : 0;
  std::printf("%-34s wall %7.3f s vs plain read %7.3f s (%llu MB): %.2fx %s; cpu %7.3f s vs %7.3f s: %.2fx\n",
              what, report_s, read_s, static_cast<unsigned long long>(bytes >> 20), ratio,
              ratio <= 2.0 ? "(within 2x)" : "(over 2x)", report_cpu, read_cpu, cpu_ratio);
}

// Rounds of a plain read of a log beside a feed call on it, reported as
// their medians.
struct FeedRounds {
  std::vector<double> feed_wall, feed_cpu, read_wall, read_cpu;

  void round(const fs::path& store, const fs::path& log, double now) {
    auto t = Clock::now();
    double c = thread_cpu();
    plain_read({log});
    read_wall.push_back(seconds_since(t));
    read_cpu.push_back(thread_cpu() - c);
    t = Clock::now();
    c = thread_cpu();
    (void)rpc_engine::decisions::feed_in(store, log, tivra_base::Json::object(), now);
    feed_wall.push_back(seconds_since(t));
    feed_cpu.push_back(thread_cpu() - c);
  }

  void report_as(const char* what, std::uint64_t bytes) const {
    report(what, median(feed_wall), median(read_wall), median(feed_cpu), median(read_cpu), bytes);
  }
};

// A copy of the log written as the log itself was, a few KiB at a time: a
// file written in one go can sit in the page cache in larger pieces and
// read several times faster, which would not compare like with like.
void copy_in_small_writes(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::vector<char> buf(8192);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    out.write(buf.data(), in.gcount());
}

// 20 lines as the hook appends them between two calls of the phone.
void append_hook_lines(const fs::path& log, std::int64_t ts) {
  std::ofstream more(log, std::ios::binary | std::ios::app);
  for (int i = 0; i < 20; ++i)
    more << fmt::format(
                R"({{"ts":{},"tool":"Read","summary":"Read a file {}","decision":"allow","id":"hook:more{}-{}","verdict":"auto_approved","source":"hook"}})",
                ts, i, ts, i)
         << '\n';
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench-metrics-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const std::int64_t now = rpc_engine::metrics::now_unix();

  // 4,000 transcripts of 100 KiB over 40 project folders.
  std::vector<fs::path> files;
  for (int f = 0; f < 4000; ++f) {
    const fs::path p = root / "projects" / fmt::format("-home-me-p{}", f % 40) / fmt::format("{}.jsonl", f);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << transcript(now, 100 * 1024, f);
    files.push_back(p);
  }
  setenv("TIVRA_CLAUDE_PROJECTS_DIR", (root / "projects").c_str(), 1);
  plain_read(files);  // warm the page cache for both contenders

  auto t = Clock::now();
  double c = thread_cpu();
  const std::uint64_t bytes = plain_read(files);
  const double read_s = seconds_since(t), read_cpu = thread_cpu() - c;
  t = Clock::now();
  c = thread_cpu();
  const auto usage = rpc_engine::metrics::claude_usage();
  const double usage_s = seconds_since(t), usage_cpu = thread_cpu() - c;
  report("metrics.claudeUsage (4,000 files)", usage_s, read_s, usage_cpu, read_cpu, bytes);
  std::printf("  scanned_files %s, scanned_lines %s, 30d messages %s\n", usage["scanned_files"].dump().c_str(),
              usage["scanned_lines"].dump().c_str(), usage["windows"]["30d"]["messages"].dump().c_str());

  // A 100,000-line decision log as the hook writes it.
  const fs::path log = root / "decisions.jsonl";
  {
    std::ofstream out(log, std::ios::binary);
    const char* verdicts[] = {"carded", "auto_approved", "approved_by_user", "declined_by_user", "escalated"};
    for (int i = 0; i < 100000; ++i)
      out << fmt::format(
          R"({{"ts":{},"tool":"Bash","summary":"Run the test suite in the repository {}","decision":"ask","class":"exec","trust":"medium","reversibility":"reversible","blast":"local","mode":"gated","outcome":"x","id":"hook:{:016x}","verdict":"{}","source":"hook","command":"make test TARGET={}","workspace_path":"/home/me/code/p{}"}})",
          now - (i * 37) % 5000000, i, static_cast<unsigned long long>(i) * 2654435761ULL % (1ULL << 60),
          verdicts[i % 5], i, i % 40)
          << '\n';
  }
  const std::vector<fs::path> log_files{log};
  plain_read(log_files);
  t = Clock::now();
  c = thread_cpu();
  const std::uint64_t log_bytes = plain_read(log_files);
  const double log_read_s = seconds_since(t), log_read_cpu = thread_cpu() - c;
  t = Clock::now();
  c = thread_cpu();
  const auto feed = rpc_engine::decisions::feed_in(root / "no-asks.sqlite3", log, tivra_base::Json::object(),
                                                   static_cast<double>(now));
  const double feed_s = seconds_since(t), feed_cpu = thread_cpu() - c;
  report("decisions.feed (100,000 lines)", feed_s, log_read_s, feed_cpu, log_read_cpu, log_bytes);
  std::printf("  count %s, 30-day you_total %s (a process's first reading: the whole log is scanned)\n",
              feed["count"].dump().c_str(), feed["trend"]["headline"]["you_total"].dump().c_str());
  {
    // The desktop answers the feed again and again from one process while
    // the hook appends: the same comparison once the first call is behind
    // it, with 20 new lines before each call (medians of five calls, each
    // beside a plain read).
    FeedRounds rounds;
    for (int k = 0; k < 5; ++k) {
      append_hook_lines(log, now + k);
      rounds.round(root / "no-asks.sqlite3", log, static_cast<double>(now));
    }
    rounds.report_as("decisions.feed, later (+20 lines)", log_bytes);
  }
  {
    // The desktop reads the log ahead as it starts, off any call's path:
    // the phone's first call then scans only what the hook appended since.
    // Each round reads another copy of the log, so the reading ahead starts
    // from nothing (medians of five rounds, each call beside a plain read).
    std::vector<double> ahead_wall, ahead_cpu;
    FeedRounds rounds;
    for (int k = 0; k < 5; ++k) {
      const fs::path copy = root / fmt::format("decisions-copy{}.jsonl", k);
      copy_in_small_writes(log, copy);
      plain_read({copy});
      t = Clock::now();
      c = thread_cpu();
      rpc_engine::decisions::read_log_ahead(copy);
      ahead_wall.push_back(seconds_since(t));
      ahead_cpu.push_back(thread_cpu() - c);
      append_hook_lines(copy, now + 10 + k);
      rounds.round(root / "no-asks.sqlite3", copy, static_cast<double>(now));
    }
    rounds.report_as("decisions.feed, first after start", log_bytes);
    std::printf("  (the reading ahead as the desktop starts, on no call's path: wall %.3f s, cpu %.3f s)\n",
                median(ahead_wall), median(ahead_cpu));
  }

  // The same log beside an ask store of 20,000 cards as the card server
  // writes them: the trend counts every ask, the feed shows the newest.
  const fs::path store = root / "asks.sqlite3";
  {
    (void)tivra_ask_store::init_db(store);
    auto db = tivra_ask_store::connect(store);
    if (!db) return 1;
    (void)db->exec_batch("BEGIN");
    auto insert = db->prepare(
        "INSERT INTO asks(ask_id, source, tmux_session, tmux_window_id, window_index, gate_key, state, created_ts, "
        "fields, blocking, answered_option, answered_ts) VALUES (?1, 'hook', 'mobile', '@1', 1, ?2, ?3, ?4, ?5, 1, ?6, ?7)");
    if (!insert) return 1;
    const char* states[] = {"pending", "answered", "auto", "resolved"};
    for (int i = 0; i < 20000; ++i) {
      const std::string created = rpc_engine::metrics::format_unix_iso8601(now - (i * 53) % 5000000);
      const std::string fields = fmt::format(
          R"({{"headline":"Run the test suite for step {}","work_context":"Claude is refactoring the login flow in repo p{} and wants to run the tests before committing","why_gated":"Running commands can change files on your Mac","the_other_side":"Saying no stops the agent until you decide","command_preview":"make test TARGET={}","tool":"Bash","tier":"T4","risk_class":"exec","reviewers":[],"options":[{{"number":1,"label":"Yes","role":"approve"}},{{"number":2,"label":"Yes, always","role":"approve_always"}},{{"number":3,"label":"No","role":"deny"}}],"producer":"hook"}})",
          i, i % 40, i);
      (void)insert->bind_text(1, fmt::format("ask-{:032x}", i * 7919ULL));
      (void)insert->bind_text(2, fmt::format("gate-{}", i));
      (void)insert->bind_text(3, states[i % 4]);
      (void)insert->bind_text(4, created);
      (void)insert->bind_text(5, fields);
      if (i % 4 == 1) {
        (void)insert->bind_int(6, 1 + i % 3);
        (void)insert->bind_text(7, created);
      } else {
        (void)insert->bind_null(6);
        (void)insert->bind_null(7);
      }
      (void)insert->step();
      insert->reset();
    }
    (void)db->exec_batch("COMMIT");
  }
  const std::vector<fs::path> both{log, store};
  plain_read(both);
  t = Clock::now();
  c = thread_cpu();
  const std::uint64_t both_bytes = plain_read(both);
  const double both_read_s = seconds_since(t), both_read_cpu = thread_cpu() - c;
  t = Clock::now();
  c = thread_cpu();
  const auto with_asks = rpc_engine::decisions::feed_in(store, log, tivra_base::Json::object(), static_cast<double>(now));
  const double asks_s = seconds_since(t), asks_cpu = thread_cpu() - c;
  report("decisions.feed (+ 20,000 asks)", asks_s, both_read_s, asks_cpu, both_read_cpu, both_bytes);
  std::printf("  count %s, 30-day you_total %s\n", with_asks["count"].dump().c_str(),
              with_asks["trend"]["headline"]["you_total"].dump().c_str());

  t = Clock::now();
  const auto newest = rpc_engine::decisions::log_index::read_newest(log, rpc_engine::decisions::kTrendLimit);
  std::printf("  of which reading the log and picking its newest lines: %.3f s (%zu usable)\n", seconds_since(t),
              newest ? newest->usable() : 0);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
