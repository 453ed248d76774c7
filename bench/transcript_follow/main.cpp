// One working tab's transcript, 40 MiB with its prompt 30 MiB back (a turn
// with long tool output), looked at once per tick while the agent appends
// a few KiB between looks: the first look, then each later one, timed next
// to reading the 4 MiB tail every look used to re-parse. Aim: a later look
// costs what was appended, far below that tail read, however long the
// transcript has grown.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rpc_engine/tab_title/transcript_follow.hpp"

#include "../common/bench_timing.hpp"

namespace fs = std::filesystem;
using bench_timing::Clock;
using bench_timing::median;
using bench_timing::ms_since;

namespace {

std::string tool_output_line(int i) {
  return R"({"type":"user","uuid":"r-)" + std::to_string(i) +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":")" +
         std::string(3000, 'o') + "\"}]}}\n";
}
std::string answer_line(int i) {
  return R"({"type":"assistant","uuid":"a-)" + std::to_string(i) +
         R"(","message":{"model":"claude-sonnet-4-5","content":[{"type":"tool_use","id":"t","name":"Bash","input":{"command":"make"}}],"stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":100,"cache_read_input_tokens":)" +
         std::to_string(i) + "}}}\n";
}

// The last `bytes` of the file, read as the old lookups did.
std::size_t tail_read(const fs::path& p, std::size_t bytes) {
  const int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const off_t from = size > static_cast<off_t>(bytes) ? size - static_cast<off_t>(bytes) : 0;
  std::string buf(static_cast<std::size_t>(size - from), '\0');
  const ssize_t n = ::pread(fd, buf.data(), buf.size(), from);
  ::close(fd);
  // Every line of it looked at, as a parse would.
  return n > 0 ? static_cast<std::size_t>(std::count(buf.begin(), buf.begin() + n, '\n')) : 0;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tivra-bench-follow-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const fs::path t = root / "-home-u-app" / "s.jsonl";
  fs::create_directories(t.parent_path());
  {
    std::ofstream out(t);
    for (int i = 0; out.tellp() < (10 << 20); ++i) out << tool_output_line(i) << answer_line(i);
    out << R"({"type":"user","uuid":"u-now","timestamp":"2025-06-01T12:00:00.000Z","message":{"content":"rebuild everything"}})" "\n";
    for (int i = 0; out.tellp() < (40 << 20); ++i) out << answer_line(i) << tool_output_line(i);
  }
  auto start = Clock::now();
  const auto first = rpc_engine::tab_title::follow_transcript(t);
  const double first_ms = ms_since(start);
  if (!first || first->turn.id != "u-now") {
    std::fprintf(stderr, "the first look did not find the turn\n");
    return 1;
  }
  std::vector<double> looks, tails;
  for (int round = 0; round < 50; ++round) {
    {
      std::ofstream out(t, std::ios::app);
      out << answer_line(round) << tool_output_line(round);
    }
    auto at = Clock::now();
    const auto facts = rpc_engine::tab_title::follow_transcript(t);
    looks.push_back(ms_since(at));
    if (!facts || facts->turn.id != "u-now" || facts->usage.tokens != 104 + round) {
      std::fprintf(stderr, "a later look lost the turn\n");
      return 1;
    }
    at = Clock::now();
    (void)tail_read(t, 4u << 20);
    tails.push_back(ms_since(at));
  }
  std::printf("first look at a 40 MiB transcript (prompt 30 MiB back): %.1f ms\n", first_ms);
  std::printf("later look after ~3 KiB appended (median of 50): %.3f ms\n", median(looks));
  std::printf("reading the 4 MiB tail alone (median of 50): %.3f ms\n", median(tails));
  std::printf("ratio later look / tail read: %.3f %s\n", median(looks) / median(tails),
              median(looks) < median(tails) ? "(below the tail read)" : "(NOT below the tail read)");
  fs::remove_all(root);
  return 0;
}
