// session.list over 50 transcripts of 20 MiB each (1 GiB), as the phone
// asks for it: the first call of a process, a later call with nothing
// changed, and a call after one transcript grew (an agent at work). Timed in
// the same run against two baselines over the same files: a plain read of
// every byte, and a whole JSON parse of every line (how the summaries were
// made before). Aim: later calls well under a second.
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

#include <fmt/format.h>

#include "rpc_engine/session/session.hpp"
#include "tivra_base/files.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tivra_base::Json;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kTranscripts = 50;
constexpr std::size_t kBytes = 20u << 20;

// User turns with long tool output and assistant turns with text, as an
// agent at work writes them.
std::string transcript(int seed) {
  std::string out;
  const std::string filler(1500, 'x');
  out += R"({"type":"user","message":{"role":"user","content":"fix the flaky login test )" + std::to_string(seed) +
         "\"}}\n";
  for (int i = 0; out.size() < kBytes; ++i) {
    if (i % 2 == 0)
      out += fmt::format(
          R"({{"parentUuid":"p{}","type":"user","message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"t{}","content":"{} \"quoted\" line\n{}"}}]}}}})",
          i, i, filler, filler);
    else
      out += fmt::format(
          R"({{"parentUuid":"p{}","type":"assistant","message":{{"role":"assistant","content":[{{"type":"text","text":"{}"}},{{"type":"tool_use","name":"Bash","input":{{"command":"make test"}}}}]}}}})",
          i, filler);
    out += '\n';
  }
  return out;
}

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

// The earlier way: the whole file read, every line parsed into a document.
std::int64_t whole_parse(const std::vector<fs::path>& files) {
  std::int64_t turns = 0;
  for (const auto& f : files) {
    auto text = tivra_base::read_file(f, 512u << 20);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      auto line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      Json entry = Json::parse(line, nullptr, false);
      if (entry.is_discarded() || !entry.is_object()) continue;
      const auto type = entry.value("type", std::string());
      if (type == "user" ? rpc_engine::session::user_turn_text(entry).has_value()
                         : type == "assistant" && rpc_engine::session::assistant_turn_text(entry).has_value())
        ++turns;
    }
  }
  return turns;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tivra-bench-sessions-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const fs::path projects = root / "cfg/projects";
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TIVRA_RIDE1_CONFIG_DIR", (root / "cfg").c_str(), 1);
  std::vector<fs::path> files;
  for (int i = 0; i < kTranscripts; ++i) {
    const fs::path folder = projects / ("-home-u-code-app" + std::to_string(i % 5));
    fs::create_directories(folder);
    files.push_back(folder / fmt::format("{:08x}-0000-4000-8000-000000000000.jsonl", i));
    std::ofstream(files.back(), std::ios::binary) << transcript(i);
  }

  auto t = Clock::now();
  const std::uint64_t bytes = plain_read(files);
  const double read_s = seconds_since(t);
  t = Clock::now();
  const std::int64_t turns = whole_parse(files);
  const double parse_s = seconds_since(t);

  t = Clock::now();
  const Json first = rpc_engine::session::session_list();
  const double first_s = seconds_since(t);
  std::vector<double> again;
  for (int i = 0; i < 5; ++i) {
    t = Clock::now();
    (void)rpc_engine::session::session_list();
    again.push_back(seconds_since(t));
  }
  std::sort(again.begin(), again.end());
  {
    std::ofstream grow(files.front(), std::ios::app | std::ios::binary);
    grow << R"({"type":"user","message":{"role":"user","content":"and now the signup page"}})" << '\n';
  }
  t = Clock::now();
  const Json grown = rpc_engine::session::session_list();
  const double grown_s = seconds_since(t);

  std::int64_t listed_turns = 0;
  for (const auto& s : first["sessions"]) listed_turns += s["message_count"].get<std::int64_t>();
  std::printf("%d transcripts, %llu MiB; %lld turns (the whole parse counted %lld)\n", kTranscripts,
              static_cast<unsigned long long>(bytes >> 20), static_cast<long long>(listed_turns),
              static_cast<long long>(turns));
  std::printf("baseline plain read of every byte         %7.3f s\n", read_s);
  std::printf("baseline whole parse of every line        %7.3f s\n", parse_s);
  std::printf("session.list, first call                  %7.3f s (%.2fx the read, %.2fx the whole parse)\n", first_s,
              read_s > 0 ? first_s / read_s : 0, parse_s > 0 ? first_s / parse_s : 0);
  std::printf("session.list, nothing changed (median)    %7.4f s %s\n", again[again.size() / 2],
              again[again.size() / 2] < 0.25 ? "(well under a second)" : "(SLOW)");
  std::printf("session.list, one transcript grew         %7.4f s %s\n", grown_s,
              grown_s < 0.5 ? "(under a second)" : "(SLOW)");
  const bool counted = listed_turns == turns && grown["total"] == kTranscripts;
  if (!counted) std::printf("MISMATCH: the listing and the whole parse disagree\n");
  fs::remove_all(root);
  return counted ? 0 : 1;
}
