// "metrics.claudeUsage": tokens used in the last 5 h, 24 h, 7 d and 30 d and
// by model over 7 d, summed from the agent's session transcripts.
#include <sys/stat.h>

#include <string.h>

#include <array>
#include <atomic>
#include <thread>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>
#include <system_error>

#include "rpc_engine/metrics/json_scan.hpp"
#include "rpc_engine/metrics/line_reader.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "tivra_base/env.hpp"

namespace rpc_engine::metrics {
namespace {

namespace fs = std::filesystem;
namespace scan = json_scan;

constexpr std::size_t kFileCap = 4000;
constexpr std::int64_t kThirtyDays = 2592000;
constexpr std::int64_t kSevenDays = 604800;
constexpr auto kReadBudget = std::chrono::milliseconds(1500);
// Threads reading transcripts at once, this one included.
constexpr std::size_t kReaderThreads = 4;

struct UsageCounts {
  std::uint64_t input_tokens = 0, cache_creation_input_tokens = 0, cache_read_input_tokens = 0, output_tokens = 0,
                messages = 0;

  void add(const UsageCounts& o) {
    input_tokens += o.input_tokens;
    cache_creation_input_tokens += o.cache_creation_input_tokens;
    cache_read_input_tokens += o.cache_read_input_tokens;
    output_tokens += o.output_tokens;
    messages += o.messages;
  }

  Json to_json() const {
    Json j = Json::object();
    j["input_tokens"] = input_tokens;
    j["cache_creation"] = cache_creation_input_tokens;
    j["cache_read"] = cache_read_input_tokens;
    j["output_tokens"] = output_tokens;
    j["messages"] = messages;
    j["total_input_billable"] = input_tokens + cache_creation_input_tokens;
    return j;
  }
};

struct Window {
  const char* name;
  std::int64_t length;
};
constexpr std::array<Window, 4> kWindows = {{{"5h", 18000}, {"24h", 86400}, {"7d", 604800}, {"30d", 2592000}}};

struct UsageAggregate {
  std::array<UsageCounts, 4> windows;
  std::map<std::string, UsageCounts> by_model;  // byte-wise ascending
  std::uint64_t scanned_files = 0, scanned_lines = 0;

  void add(const UsageAggregate& o) {
    for (std::size_t i = 0; i < windows.size(); ++i) windows[i].add(o.windows[i]);
    for (const auto& [m, c] : o.by_model) by_model[m].add(c);
    scanned_files += o.scanned_files;
    scanned_lines += o.scanned_lines;
  }
};

// The counts of one usage object, each a non-negative integer or 0.
std::optional<UsageCounts> usage_counts(std::string_view usage_raw) {
  static constexpr std::array<std::string_view, 4> kKeys = {"input_tokens", "cache_creation_input_tokens",
                                                             "cache_read_input_tokens", "output_tokens"};
  std::array<std::optional<std::string_view>, 4> raw;
  if (!scan::scan_object(usage_raw, kKeys, raw)) return std::nullopt;
  auto num = [](const std::optional<std::string_view>& r) -> std::uint64_t {
    if (!r) return 0;
    return scan::as_u64(*r).value_or(0);
  };
  UsageCounts c;
  c.input_tokens = num(raw[0]);
  c.cache_creation_input_tokens = num(raw[1]);
  c.cache_read_input_tokens = num(raw[2]);
  c.output_tokens = num(raw[3]);
  c.messages = 1;
  return c;
}

// One answer of the agent with its usage, as a transcript line states it.
struct Answer {
  std::int64_t ts = 0;
  std::string model;
  UsageCounts counts;
};

void add_answer(const Answer& a, std::int64_t now, UsageAggregate& agg) {
  for (std::size_t i = 0; i < kWindows.size(); ++i)
    if (now - kWindows[i].length <= a.ts) agg.windows[i].add(a.counts);
  if (a.ts >= now - kSevenDays) agg.by_model[a.model].add(a.counts);
}

// The answer a line reports, when it has a usage within the last 30 days;
// `key` becomes what names the answer (its message id and request id), or
// stays empty when the line names neither.
std::optional<Answer> read_answer(std::string_view line, std::int64_t now, std::string& key) {
  static constexpr std::array<std::string_view, 3> kTop = {"timestamp", "message", "requestId"};
  static constexpr std::array<std::string_view, 3> kMessage = {"model", "usage", "id"};
  std::array<std::optional<std::string_view>, 3> top;
  std::array<std::optional<std::string_view>, 3> msg;
  // One pass over the line: the message's members are taken on the way.
  if (!scan::scan_object(line, kTop, top, scan::Nested{1, kMessage, msg})) return std::nullopt;
  if (!top[0] || !top[1]) return std::nullopt;
  auto stamp = scan::as_string(*top[0]);
  if (!stamp) return std::nullopt;
  auto ts = parse_iso8601_to_unix(*stamp);
  if (!ts || *ts < now - kThirtyDays) return std::nullopt;
  if (!scan::is_object(*top[1])) return std::nullopt;
  if (!msg[1] || !scan::is_object(*msg[1])) return std::nullopt;
  auto counts = usage_counts(*msg[1]);
  if (!counts) return std::nullopt;
  Answer a{*ts, "unknown", *counts};
  if (msg[0])
    if (auto m = scan::as_string(*msg[0])) a.model = std::move(*m);
  auto message_id = msg[2] ? scan::as_string(*msg[2]) : std::nullopt;
  auto request_id = top[2] ? scan::as_string(*top[2]) : std::nullopt;
  key.clear();
  if ((message_id && !message_id->empty()) || (request_id && !request_id->empty()))
    key = message_id.value_or("") + '\n' + request_id.value_or("");
  return a;
}

// The answers that name themselves, each once: the agent writes one answer
// with several content blocks (thinking, text, a tool call) as several
// lines that repeat its ids and usage, and a session continued into a new
// transcript repeats its earlier lines there. Of the lines naming one
// answer the first in the list of files counts, whichever thread read it.
struct NamedAnswers {
  struct Seen {
    std::size_t file;
    std::size_t line;
    Answer answer;
  };
  std::unordered_map<std::string, Seen> by_key;

  void keep(std::string key, Seen seen) {
    auto [it, fresh] = by_key.try_emplace(std::move(key), std::move(seen));
    if (!fresh && std::pair(seen.file, seen.line) < std::pair(it->second.file, it->second.line))
      it->second = std::move(seen);
  }
  void merge(NamedAnswers&& other) {
    for (auto& [key, seen] : other.by_key) keep(key, std::move(seen));
  }
};

Json aggregate_to_json(const UsageAggregate& agg, std::int64_t now) {
  Json windows = Json::object();
  for (std::size_t i = 0; i < kWindows.size(); ++i) windows[kWindows[i].name] = agg.windows[i].to_json();
  Json models = Json::object();
  for (const auto& [m, c] : agg.by_model) models[m] = c.to_json();
  Json j = Json::object();
  j["windows"] = std::move(windows);
  j["by_model_7d"] = std::move(models);
  j["scanned_files"] = agg.scanned_files;
  j["scanned_lines"] = agg.scanned_lines;
  j["as_of"] = format_unix_iso8601(now);
  j["as_of_epoch"] = now;
  return j;
}

}  // namespace

std::optional<fs::path> claude_projects_dir() {
  if (auto v = tivra_base::env_non_empty("TIVRA_CLAUDE_PROJECTS_DIR")) return fs::path(*v);
  if (auto h = tivra_base::env_non_empty("HOME")) return fs::path(*h) / ".claude" / "projects";
  return std::nullopt;
}

std::vector<fs::path> collect_jsonl_files(const fs::path& root, std::size_t cap) {
  std::vector<fs::path> out;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    if (out.size() >= cap) break;
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code tec;
      const auto status = it->symlink_status(tec);
      if (tec) continue;
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
      } else if (it->path().extension() == ".jsonl") {
        out.push_back(it->path());
        if (out.size() >= cap) return out;
      }
    }
  }
  return out;
}

Json empty_usage_payload(std::int64_t now) { return aggregate_to_json(UsageAggregate{}, now); }

Json claude_usage() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return empty_usage_payload(0);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto projects = claude_projects_dir();
  if (!projects) return empty_usage_payload(now);
  std::error_code ec;
  std::vector<fs::path> files;
  if (fs::is_directory(*projects, ec)) files = collect_jsonl_files(*projects, kFileCap);
  const auto budget_end = std::chrono::steady_clock::now() + kReadBudget;
  // Files are read independently, so a few threads share the list: each
  // takes the next file not yet started, and none starts one after the
  // budget.
  std::atomic<std::size_t> next{0};
  struct Share {
    UsageAggregate unnamed;  // answers that name themselves are counted once all is read
    NamedAnswers named;
  };
  auto work = [&](Share& mine) {
    std::string key;
    std::vector<std::pair<std::string, NamedAnswers::Seen>> named;
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size() || std::chrono::steady_clock::now() >= budget_end) return;
      const fs::path& file = files[i];
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0 && static_cast<std::int64_t>(st.st_mtime) < now - kThirtyDays) continue;
      // What one file adds is kept aside until the whole file has been
      // read; a file that could not be is skipped whole.
      UsageAggregate part;
      part.scanned_files = 1;
      named.clear();
      std::size_t line_no = 0;
      auto read = for_each_line(file, [&](std::string_view raw) {
        std::string_view line = trim_line(raw);
        ++line_no;
        if (line.empty()) return;
        ++part.scanned_lines;
        auto answer = read_answer(line, now, key);
        if (!answer) return;
        if (key.empty()) add_answer(*answer, now, part);
        else named.emplace_back(key, NamedAnswers::Seen{i, line_no, std::move(*answer)});
      });
      if (read != LineRead::Done) continue;
      mine.unnamed.add(part);
      for (auto& [k, seen] : named) mine.named.keep(std::move(k), std::move(seen));
    }
  };
  const std::size_t helpers = std::min<std::size_t>(kReaderThreads - 1, files.size() / 64);
  std::vector<Share> parts(helpers);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work, std::ref(parts[t]));
    } catch (const std::system_error&) {
      break;  // no thread to spare: this one reads the rest
    }
  }
  Share all;
  work(all);
  for (auto& t : threads) t.join();
  for (auto& p : parts) {
    all.unnamed.add(p.unnamed);
    all.named.merge(std::move(p.named));
  }
  UsageAggregate agg = std::move(all.unnamed);
  for (const auto& [k, seen] : all.named.by_key) add_answer(seen.answer, now, agg);
  return aggregate_to_json(agg, now);
}

}  // namespace rpc_engine::metrics
